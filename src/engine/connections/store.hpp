// The session's saved connections and their credentials. Records never hold
// a password or a key: a database password (as an envelope bound to the
// connection's kind and address) and a set of S3 keys live only in the
// secret store, under the account "connection/{id}". Passwords typed during a
// run stay in memory for the run.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/secrets/secret_store.hpp"
#include "engine/connections/validate.hpp"
#include "engine/records/connection.hpp"

namespace tolvane::engine {

struct LoginRequest {
  std::string identity;
  std::vector<std::string> candidates;
  std::vector<uint32_t> layers;
  std::string kind;
  uint64_t generation = 0;
  bool needs_password = false;
};

// What reading a remembered password or saved keys gave.
enum class SavedRead : uint8_t { Found, None, Unavailable, Unusable };

struct SavedPassword {
  SavedRead outcome = SavedRead::None;
  std::optional<data::secrets::Secret> password;  // when Found
};

struct S3Keys {
  std::string access_key_id;
  data::secrets::Secret secret_access_key{std::string()};
};

struct SavedS3KeysRead {
  SavedRead outcome = SavedRead::None;
  std::optional<S3Keys> keys;  // when Found
};

class ConnectionStore {
 public:
  // Saved half.
  std::vector<Connection> connections;
  uint64_t next_id = 0;  // 0 counts as 1
  uint64_t change_count = 0;

  // The saved-connections text of the desktop's preferences; anything that
  // can't be used is left out, a text that does not read gives an empty store.
  static ConnectionStore from_json_text(std::string_view text);
  // Takes the saved half of `loaded`; the credentials stay.
  void replace_saved(ConnectionStore&& loaded);

  std::string unique_name(std::string_view name, std::optional<std::string_view> except_id,
                          const std::vector<Connection>& names_from) const;
  std::expected<connections::Validated, std::string> add(Connection connection, bool name_given);
  std::expected<connections::Validated, std::string> edit(std::string_view id, Connection connection) const;
  const Connection& replace(size_t index, Connection connection);
  bool set_remembered(std::string_view id, bool flag);
  void set_saved_keys(std::string_view id, bool flag);
  std::vector<Connection> connections_for_database(std::string_view kind, std::string_view address) const;
  const Connection* find(std::string_view id) const;

  // Credentials.
  void set_secret_store(std::shared_ptr<data::secrets::SecretStore> store);
  const std::shared_ptr<data::secrets::SecretStore>& secret_store() const { return secret_store_; }
  bool saved_secrets_enabled = false;

  void set_session_password(std::string_view id, std::string password);
  void remember_session_value(std::string_view identity, std::string_view id);
  void select_for_database(std::string_view kind, std::string_view identity, std::string_view id);
  std::optional<std::string> selected_for_database(std::string_view kind, std::string_view identity) const;
  std::optional<std::string> known_password(std::string_view id) const;
  std::vector<std::pair<std::string, std::string>> active_logins() const;
  void forget_active_login(std::string_view identity) { active_logins_.erase(std::string(identity)); }
  void clear_active_logins() { active_logins_.clear(); }

  SavedPassword saved_password(const Connection& connection);
  bool save_password(const Connection& connection, const std::string& password);
  std::expected<void, data::secrets::SecretError> delete_saved_password(std::string_view id);
  std::optional<std::string> environment_password(const Connection& connection);
  void mark_refused(std::string_view id);
  void password_refused(const Connection& connection);
  void forget_cached_password(std::string_view id);
  void forget_connection_secrets(std::string_view id);
  bool is_refused(std::string_view id) const { return refused_.contains(std::string(id)); }

  void push_login_request(LoginRequest request);
  void drop_login_requests(std::string_view kind, std::string_view identity);
  const std::vector<LoginRequest>& login_requests() const { return login_requests_; }

  // S3 keys; the store is passed only when its use is allowed.
  static SavedS3KeysRead load_s3_keys(data::secrets::SecretStore* store, const Connection& connection);
  static bool save_s3_keys(data::secrets::SecretStore* store, const Connection& connection,
                           std::string_view access_key_id, std::string_view secret_access_key);

  static std::string account_of(std::string_view id) { return "connection/" + std::string(id); }

 private:
  std::shared_ptr<data::secrets::SecretStore> secret_store_;
  std::vector<LoginRequest> login_requests_;
  std::map<std::string, std::string, std::less<>> session_passwords_, remembered_passwords_, environment_passwords_;
  std::set<std::string, std::less<>> unreadable_, refused_;
  std::map<std::pair<std::string, std::string>, std::string> selections_;
  std::map<std::string, std::string, std::less<>> active_logins_;
};

}  // namespace tolvane::engine
