// Live PostgreSQL connections: an address read into client settings (with
// the PG* environment defaults, the TLS choice and the password chain),
// shared process-wide by address, password and write permission, and the
// session rule every operation runs under: the connection's lock held
// throughout, a closed session replaced, and one more attempt when the link
// dropped under a failed first one. Sessions are read-only unless the
// connection may write, and stop any statement after 120 seconds.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/db/postgis/catalogue.hpp"
#include "data/error.hpp"

typedef struct pg_conn PGconn;

namespace tolvane::data::db::postgis {

struct PgError;

struct TlsChoice {
  enum class Kind : uint8_t { None, NoCheck, PublicRoots, RootFile };
  Kind kind = Kind::None;
  std::string path;  // the PEM file of RootFile
  friend bool operator==(const TlsChoice&, const TlsChoice&) = default;
};

struct ClientSettings {
  std::vector<std::string> hosts;
  std::vector<std::string> host_addresses;
  std::vector<uint16_t> ports;
  std::optional<std::string> user;
  std::optional<std::string> database;
  std::optional<std::string> options;
  std::optional<std::string> application_name;
  std::optional<int64_t> connect_timeout;  // seconds
  std::optional<std::string> password;
  std::string tls_mode;  // "disable", "prefer" or "require"
  // Other parameters a URL gave, handed to the client as they are.
  std::vector<std::pair<std::string, std::string>> other;
};

// The address read into settings and TLS choice, defaults applied; the
// password chain is the caller's.
struct ReadAddress {
  ClientSettings settings;
  TlsChoice tls;
};
std::expected<ReadAddress, DataError> read_address(std::string_view address);

// The password file's answer for the settings (first matching line).
std::optional<std::string> password_from_file(std::string_view file_text, const ClientSettings& s);

class PgConnection {
 public:
  PgConnection(ClientSettings settings, TlsChoice tls, bool writable, PGconn* session);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  const ClientSettings& settings() const { return settings_; }
  const TlsChoice& tls() const { return tls_; }
  bool writable() const { return writable_; }

  // Runs `op` on an open session under the session rule. Errors come back
  // with the connection's password masked.
  std::expected<void, DataError> run(const std::function<std::expected<void, PgError>(PGconn*)>& op);

 private:
  ClientSettings settings_;
  TlsChoice tls_;
  bool writable_;
  std::mutex mutex_;
  PGconn* session_ = nullptr;
};

using SharedConnection = std::shared_ptr<PgConnection>;

// A new session with the session settings applied, or why not.
std::expected<PGconn*, DataError> read_only_session(const ClientSettings& s, const TlsChoice& tls, bool writable);
DataError root_certificate_error(std::string_view path, std::string_view reason);

std::expected<SharedConnection, DataError> connect(std::string_view address, bool environment_credentials,
                                                   bool writable);

std::expected<std::vector<SpatialColumn>, DataError> list_spatial_tables(PgConnection& c);
std::expected<SpatialColumn, DataError> find_table(PgConnection& c, std::string_view label);
// The kinds a column holds: 0 points, 1 lines, 2 polygons, ascending.
std::expected<std::vector<uint8_t>, DataError> column_dimensions(PgConnection& c, const SpatialColumn& column);

// Runs `op` between BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY and
// COMMIT (rolled back on failure); `timeout` adds a SET LOCAL
// statement_timeout first.
std::expected<void, PgError> read_transaction(PGconn* conn, const char* timeout,
                                              const std::function<std::expected<void, PgError>(PGconn*)>& op);

}  // namespace tolvane::data::db::postgis
