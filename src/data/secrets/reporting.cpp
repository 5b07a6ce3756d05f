#include "data/secrets/reporting.hpp"

namespace tolvane::data::secrets {

Reporting::Reporting(Warn warn, std::shared_ptr<SecretStore> inner)
    : warn_(std::move(warn)), inner_(std::move(inner)) {}

void Reporting::on_error(const SecretError& e) {
  if (e.kind == SecretError::Kind::InvalidName) return;
  if (!warned_.exchange(true) && warn_) warn_(e);
  if (e.kind == SecretError::Kind::Unavailable) {
    std::lock_guard lock(remembered_mutex_);
    if (!remembered_) remembered_ = e;
  }
}

template <class Op>
auto Reporting::call(std::string_view account, Op&& op) -> decltype(op()) {
  if (auto ok = check_account(account); !ok) return std::unexpected(ok.error());
  {
    std::lock_guard lock(remembered_mutex_);
    if (remembered_) return std::unexpected(*remembered_);
  }
  if (!inner_) {
    // No store behind the wrapper counts as a store that isn't there.
    SecretError e = SecretError::unavailable("no credential store");
    on_error(e);
    return std::unexpected(e);
  }
  auto r = op();
  if (!r) on_error(r.error());
  return r;
}

std::expected<std::optional<Secret>, SecretError> Reporting::get(std::string_view account) {
  return call(account, [&] { return inner_->get(account); });
}

std::expected<void, SecretError> Reporting::set(std::string_view account, const Secret& secret) {
  return call(account, [&] { return inner_->set(account, secret); });
}

std::expected<void, SecretError> Reporting::remove(std::string_view account) {
  return call(account, [&] { return inner_->remove(account); });
}

}  // namespace tolvane::data::secrets
