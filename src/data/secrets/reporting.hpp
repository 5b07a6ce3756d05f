// The wrapper through which the program uses a real secret store: bad account
// names are refused before the store is touched, the first failure of the
// store is reported once, and a store found unavailable is not called again.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "data/secrets/secret_store.hpp"

namespace tolvane::data::secrets {

class Reporting final : public SecretStore {
 public:
  using Warn = std::function<void(const SecretError&)>;
  Reporting(Warn warn, std::shared_ptr<SecretStore> inner);

  std::expected<std::optional<Secret>, SecretError> get(std::string_view account) override;
  std::expected<void, SecretError> set(std::string_view account, const Secret& secret) override;
  std::expected<void, SecretError> remove(std::string_view account) override;

 private:
  template <class Op>
  auto call(std::string_view account, Op&& op) -> decltype(op());
  void on_error(const SecretError& e);

  Warn warn_;
  std::atomic<bool> warned_{false};
  std::shared_ptr<SecretStore> inner_;
  // Set once, by the first Unavailable error; read by every later call.
  mutable std::mutex remembered_mutex_;
  std::optional<SecretError> remembered_;
};

}  // namespace tolvane::data::secrets
