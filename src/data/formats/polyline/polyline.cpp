#include "data/formats/polyline/polyline.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "data/text.hpp"
#include "data/utf8.hpp"
#include "data/value.hpp"

namespace tolvane::data::polyline {
namespace {

std::string byte_text(unsigned char c) {
  // The byte as the character with that code (U+0000 to U+00FF).
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

std::string outside(unsigned char c) { return fmt::format("'{}' isn't part of an encoded polyline", byte_text(c)); }

int64_t add_saturating(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

}  // namespace

std::expected<std::optional<int64_t>, std::string> read_value(std::string_view text, size_t& pos) {
  if (pos >= text.size()) return std::optional<int64_t>{};
  uint64_t r = 0;
  for (int place = 0;; ++place) {
    if (pos >= text.size()) return std::unexpected(std::string("the polyline ends in the middle of a number"));
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < '?' || c > '~') return std::unexpected(outside(c));
    if (place == 13) return std::unexpected(std::string("a number in the polyline is too long"));
    ++pos;
    uint64_t chunk = static_cast<uint64_t>(c - 63) & 0x1F;
    if (place == 12) chunk &= 0x0F;
    r |= chunk << (5 * place);
    if (c < '_') break;
  }
  auto value = static_cast<int64_t>(r >> 1) ^ -static_cast<int64_t>(r & 1);
  return std::optional<int64_t>(value);
}

std::expected<std::vector<Point>, std::string> decode(std::string_view text, uint32_t precision) {
  if (precision == 0 || precision > 10) return std::unexpected(std::string("precision is 1 to 10 (usually 5 or 6)"));
  const double factor = std::pow(10.0, static_cast<double>(precision));
  text = data::text::trim(text);
  int64_t lat = 0, lon = 0;
  std::vector<Point> out;
  size_t pos = 0;
  for (;;) {
    auto a = read_value(text, pos);
    if (!a) return std::unexpected(a.error());
    if (!*a) return out;
    auto b = read_value(text, pos);
    if (!b) return std::unexpected(b.error());
    if (!*b) return std::unexpected(std::string("the polyline ends after a latitude"));
    lat = add_saturating(lat, **a);
    lon = add_saturating(lon, **b);
    double x = static_cast<double>(lon) / factor;
    double y = static_cast<double>(lat) / factor;
    if (std::fabs(y) > 90 || std::fabs(x) > 180)
      return std::unexpected(fmt::format("the polyline leaves longitude/latitude ({}, {}): is its precision {}?",
                                         shortest_positional(x), shortest_positional(y), precision == 5 ? 6 : 5));
    out.push_back(Point{x, y});
    if (out.size() > kMaxPoints) return std::unexpected(std::string("the polyline is too long"));
  }
}

}  // namespace tolvane::data::polyline
