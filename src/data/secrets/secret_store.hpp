// Passwords, keys and tokens live only in a secret store, never in projects,
// preferences or addresses. This is the store's interface, the secret value,
// the store's error with the texts users see, and the rule for account names
// ("owner/name", for example "connection/c3").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::data::secrets {

// An opaque secret text. It has no display form: nothing prints, logs or
// stores it outside a secret store. Its bytes are wiped when it goes away.
class Secret {
 public:
  explicit Secret(std::string value) : value_(std::move(value)) {}
  Secret(const Secret&) = default;
  Secret(Secret&&) noexcept = default;
  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  // The text itself, for the one place that hands it to a login or a store.
  const std::string& expose() const { return value_; }

 private:
  std::string value_;
};

struct SecretError {
  enum class Kind : uint8_t { Unavailable, Locked, InvalidName, Failed };
  Kind kind = Kind::Failed;
  // Unavailable and Failed: the reason; InvalidName: the account, at most 200 bytes.
  std::string text;

  static SecretError unavailable(std::string message) { return {Kind::Unavailable, std::move(message)}; }
  static SecretError locked() { return {Kind::Locked, {}}; }
  static SecretError invalid_name(std::string_view account);
  static SecretError failed(std::string message) { return {Kind::Failed, std::move(message)}; }

  std::string display() const;
  friend bool operator==(const SecretError&, const SecretError&) = default;
};

inline constexpr size_t kMaxAccountBytes = 200;

// At most 200 bytes, no control characters, and an owner of a-z, 0-9 and '-'
// before the first '/', with something after it.
std::expected<void, SecretError> check_account(std::string_view account);

// Get, set and delete by account. Calls may block (an operating-system
// prompt): make them on a user action or a worker, never while drawing.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored secret, nothing when the account has no entry, or the error.
  virtual std::expected<std::optional<Secret>, SecretError> get(std::string_view account) = 0;
  virtual std::expected<void, SecretError> set(std::string_view account, const Secret& secret) = 0;
  // A missing entry counts as deleted.
  virtual std::expected<void, SecretError> remove(std::string_view account) = 0;
};

}  // namespace tolvane::data::secrets
