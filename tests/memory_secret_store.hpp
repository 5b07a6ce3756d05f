// A secret store held in memory, for tests that must not touch the user's keyring.
// Setting `fail` makes every call answer that error; `reads` counts the gets.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "data/secrets/secret_store.hpp"

namespace tolvane::testing {

struct MemorySecretStore : data::secrets::SecretStore {
  std::map<std::string, std::string, std::less<>> entries;
  std::optional<data::secrets::SecretError> fail;
  int reads = 0;
  std::expected<std::optional<data::secrets::Secret>, data::secrets::SecretError> get(std::string_view a) override {
    ++reads;
    if (fail) return std::unexpected(*fail);
    auto it = entries.find(a);
    if (it == entries.end()) return std::optional<data::secrets::Secret>();
    return std::optional<data::secrets::Secret>(data::secrets::Secret(it->second));
  }
  std::expected<void, data::secrets::SecretError> set(std::string_view a, const data::secrets::Secret& s) override {
    if (fail) return std::unexpected(*fail);
    entries[std::string(a)] = s.expose();
    return {};
  }
  std::expected<void, data::secrets::SecretError> remove(std::string_view a) override {
    if (fail) return std::unexpected(*fail);
    entries.erase(std::string(a));
    return {};
  }
};

}  // namespace tolvane::testing
