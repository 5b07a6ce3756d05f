#include "data/s3/saved_address.hpp"

#include <fmt/format.h>

#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::s3_address {
namespace {

constexpr size_t kMaxText = 8192;
constexpr size_t kMaxName = 2048;

bool starts_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && text::iequals_ascii(s.substr(0, prefix.size()), prefix);
}

std::unexpected<std::string> not_saved() { return std::unexpected(std::string("not a saved S3 address")); }

}  // namespace

bool is_valid_key(std::string_view key) {
  if (key.empty()) return true;
  if (key.size() != 16) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool is_target_scheme(std::string_view t) {
  return starts_ci(t, "https://") || starts_ci(t, "http://") || starts_ci(t, "s3://");
}

std::optional<std::expected<SavedS3Address, std::string>> parse_saved(std::string_view t) {
  if (!t.starts_with(kMarker)) return std::nullopt;
  if (t.size() > kMaxText) return std::unexpected(std::string("the saved S3 address is too long"));
  for (size_t i = 0; i < t.size();) {
    utf8::Decoded d = utf8::decode(t, i);
    if (d.cp < 0x20 || (d.cp >= 0x7f && d.cp <= 0x9f)) return not_saved();
    i += d.len;
  }
  std::string_view rest = t.substr(kMarker.size());
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return not_saved();
  std::string_view key = rest.substr(0, colon);
  if (!is_valid_key(key)) return not_saved();
  rest = rest.substr(colon + 1);
  colon = rest.find(':');
  if (colon == std::string_view::npos || colon < 1 || colon > 4) return not_saved();
  size_t length = 0;
  for (char c : rest.substr(0, colon)) {
    if (c < '0' || c > '9') return not_saved();
    length = length * 10 + static_cast<size_t>(c - '0');
  }
  if (length > kMaxName) return not_saved();
  rest = rest.substr(colon + 1);
  if (rest.size() < length + 1 || rest[length] != ':') return not_saved();
  std::string_view name = rest.substr(0, length);
  if (length > 0 && utf8::floor_boundary(rest, length) != length) return not_saved();
  std::string_view target = rest.substr(length + 1);
  if (key == kZeroKey && (!name.empty() || !starts_ci(target, "s3://"))) return not_saved();
  if (target.starts_with(kMarker) || !is_target_scheme(target)) return not_saved();
  return SavedS3Address{key, name, target};
}

std::expected<std::string, std::string> format_saved(std::string_view key, std::string_view name,
                                                     std::string_view target) {
  if (!is_valid_key(key) || name.size() > kMaxName) return not_saved();
  std::string text = fmt::format("{}{}:{}:{}:{}", kMarker, key, name.size(), name, target);
  auto back = parse_saved(text);
  if (!back) return not_saved();
  if (!*back) return std::unexpected(back->error());
  return text;
}

std::string_view target_of(std::string_view t) {
  auto parsed = parse_saved(t);
  if (parsed && *parsed) return (*parsed)->target;
  return t;
}

std::string_view target_after_prefix(std::string_view t) {
  std::string_view candidate = t;
  if (!t.starts_with(kMarker)) {
    size_t at = t.find('@');
    if (at == std::string_view::npos) return t;
    candidate = t.substr(at + 1);
  }
  auto parsed = parse_saved(candidate);
  if (parsed && *parsed) return (*parsed)->target;
  return t;
}

}  // namespace tolvane::data::s3_address
