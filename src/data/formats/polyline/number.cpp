#include "data/formats/polyline/number.hpp"

#include <fmt/format.h>

#include "data/utf8.hpp"

namespace tolvane::data::polyline {

std::expected<std::optional<int64_t>, std::string> read_number(PolylineReader& r) {
  if (r.rest.empty()) return std::optional<int64_t>{};
  uint64_t value = 0;
  for (int i = 0;; ++i) {
    if (r.rest.empty()) return std::unexpected(std::string("the polyline ends in the middle of a number"));
    const unsigned char c = static_cast<unsigned char>(r.rest[0]);
    if (c < 63 || c > 126) return std::unexpected(fmt::format("'{}' isn't part of an encoded polyline", static_cast<char>(c)));
    if (i == 13) return std::unexpected(std::string("a number in the polyline is too long"));
    r.rest.remove_prefix(1);
    const uint64_t v = c - 63;
    value |= (v & 0x1F) << (5 * i);  // the 13th character keeps the bits that still fit
    if (v < 32) break;
  }
  const int64_t out = static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
  return std::optional<int64_t>{out};
}

std::string bad_number_error(std::string_view text, size_t start, size_t end) {
  std::string_view part;
  if (start <= end && end <= text.size() && utf8::floor_boundary(text, start) == start &&
      utf8::floor_boundary(text, end) == end)
    part = text.substr(start, end - start);
  return fmt::format("a bad number '{}'", part);
}

}  // namespace tolvane::data::polyline
