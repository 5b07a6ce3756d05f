#include "tiles/remote/markers.hpp"

#include <algorithm>

namespace tolvane::tiles::remote {
namespace {

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool ieq(char a, char b) {
  auto l = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
  return l(a) == l(b);
}

}  // namespace

std::optional<uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = unsigned(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

Prefixed parse_download_prefix(std::string_view address) {
  constexpr std::string_view kLimit = "tolvane-download-limit:";
  constexpr std::string_view kWhole = "tolvane-download:";
  if (address.starts_with(kLimit)) {
    std::string_view rest = address.substr(kLimit.size());
    size_t colon = rest.find(':');
    if (colon != std::string_view::npos)
      if (auto n = parse_u64(rest.substr(0, colon)))
        return {rest.substr(colon + 1), std::min(*n, kDownloadLimitCap)};
    return {address, std::nullopt};
  }
  if (address.starts_with(kWhole)) return {address.substr(kWhole.size()), kDownloadLimitCap};
  return {address, std::nullopt};
}

Tailed parse_tail_marker(std::string_view address) {
  constexpr std::string_view kTail = "#tolvane-tail=";
  size_t at = address.find(kTail);
  if (at == std::string_view::npos) return {address, std::nullopt};
  auto n = parse_u64(address.substr(at + kTail.size()));
  if (!n || *n == 0) return {address, std::nullopt};
  return {address.substr(0, at), *n};
}

Ranged parse_range_marker(std::string_view address) {
  constexpr std::string_view kRange = "#tolvane-range=";
  size_t at = address.find(kRange);
  if (at == std::string_view::npos) return {address, std::nullopt};
  std::string_view spec = address.substr(at + kRange.size());
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos || dash == 0) return {address, std::nullopt};
  auto first = parse_u64(spec.substr(0, dash));
  auto last = parse_u64(spec.substr(dash + 1));
  if (!first || !last || *last < *first) return {address, std::nullopt};
  return {address.substr(0, at), std::pair{*first, *last}};
}

std::optional<uint64_t> parse_count(std::string_view header) {
  auto n = parse_u64(trim_ascii(header));
  if (!n || *n == 0) return std::nullopt;
  return n;
}

bool accepts_byte_ranges(std::string_view header) {
  for (size_t from = 0;;) {
    size_t comma = header.find(',', from);
    std::string_view item = trim_ascii(header.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (item.size() == 5 && std::equal(item.begin(), item.end(), "bytes", ieq)) return true;
    if (comma == std::string_view::npos) return false;
    from = comma + 1;
  }
}

std::optional<uint16_t> status_from_error(std::string_view message) {
  message = trim_ascii(message);
  std::string_view digits;
  if (message.starts_with("HTTP ")) digits = message.substr(5);
  else if (message.starts_with("http status: ")) digits = message.substr(13);
  else return std::nullopt;
  if (digits.size() != 3) return std::nullopt;
  uint16_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = uint16_t(v * 10 + (c - '0'));
  }
  return v;
}

std::string_view base_address(std::string_view address) {
  std::string_view a = parse_download_prefix(address).rest;
  a = parse_tail_marker(a).rest;
  return parse_range_marker(a).rest;
}

bool is_visible_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
}

}  // namespace tolvane::tiles::remote
