// The system credential store behind `SecretStore`: on Linux, the kernel's
// key retention service. Entries are "user" keys in the user's keyring,
// described by the account and the service name "Tolvane"; the value is the
// secret as text. The keyring is looked for on first use only, once per
// process, so a run that needs no secret never touches it.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "data/secrets/secret_store.hpp"

namespace tolvane::keychain {

inline constexpr const char* kService = "Tolvane";

// The key description of an account's entry: "{account}.Tolvane".
std::string entry_name(std::string_view account);

class Keychain final : public data::secrets::SecretStore {
 public:
  // `keyring` is the kernel's special keyring id (the user keyring unless a
  // test asks for another); a non-special id that doesn't exist makes the
  // store unavailable.
  explicit Keychain(long keyring = kUserKeyring);

  std::expected<std::optional<data::secrets::Secret>, data::secrets::SecretError> get(
      std::string_view account) override;
  std::expected<void, data::secrets::SecretError> set(std::string_view account,
                                                      const data::secrets::Secret& secret) override;
  std::expected<void, data::secrets::SecretError> remove(std::string_view account) override;

  static constexpr long kUserKeyring = -4;  // KEY_SPEC_USER_KEYRING

 private:
  // The keyring's serial, or why there is none (the text of an Unavailable error).
  std::expected<long, std::string> open();

  long keyring_;
  std::once_flag opened_;
  std::expected<long, std::string> opened_result_ = std::unexpected(std::string());
};

}  // namespace tolvane::keychain
