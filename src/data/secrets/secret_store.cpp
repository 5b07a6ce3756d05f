#include "data/secrets/secret_store.hpp"

#include <fmt/format.h>

namespace tolvane::data::secrets {
namespace {

void wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// The longest prefix of at most `max` bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t end = max;
  // Step back over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    wipe(value_);
    value_ = other.value_;
  }
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe(value_);
    value_ = std::move(other.value_);
    wipe(other.value_);
  }
  return *this;
}

Secret::~Secret() { wipe(value_); }

SecretError SecretError::invalid_name(std::string_view account) {
  return {Kind::InvalidName, std::string(cut_at_boundary(account, kMaxAccountBytes))};
}

std::string SecretError::display() const {
  switch (kind) {
    case Kind::Unavailable:
      return fmt::format("the system keychain isn't available: {}", text);
    case Kind::Locked:
      return "the system keychain is locked or access to it was refused";
    case Kind::InvalidName:
      return fmt::format("invalid secret name \"{}\"", text);
    case Kind::Failed:
      break;
  }
  return fmt::format("the system keychain failed: {}", text);
}

std::expected<void, SecretError> check_account(std::string_view account) {
  auto bad = [&] { return std::unexpected(SecretError::invalid_name(account)); };
  if (account.size() > kMaxAccountBytes) return bad();
  // Control characters: C0, DEL, and C1 (U+0080-U+009F, encoded C2 80-C2 9F).
  for (size_t i = 0; i < account.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(account[i]);
    if (c < 32 || c == 127) return bad();
    if (c == 0xC2 && i + 1 < account.size()) {
      unsigned char n = static_cast<unsigned char>(account[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return bad();
    }
  }
  size_t slash = account.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == account.size()) return bad();
  for (char c : account.substr(0, slash))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return bad();
  return {};
}

}  // namespace tolvane::data::secrets
