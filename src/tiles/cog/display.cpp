#include "tiles/cog/display.hpp"

#include <charconv>
#include <cmath>

#include "data/text.hpp"

namespace tolvane::tiles::cog {
namespace {

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> unsigned_number(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
  }
  return v;
}

std::optional<float> finite_float(std::string_view s) {
  auto v = data::text::parse_number(trim(s));
  if (!v) return std::nullopt;
  float f = float(*v);
  if (!std::isfinite(f)) return std::nullopt;
  return f;
}

// The shortest digits that read back as the same float, written out without an exponent.
std::string plain(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, size_t(r.ptr - buf));
  std::string sign;
  if (sci.starts_with('-')) {
    sign = "-";
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = std::stoi(std::string(sci.substr(e + 1)));
  int point = exponent + 1;  // digits before the decimal point
  std::string out;
  if (point <= 0) out = "0." + std::string(size_t(-point), '0') + digits;
  else if (size_t(point) >= digits.size()) out = digits + std::string(size_t(point) - digits.size(), '0');
  else out = digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
  if (out == "0") sign.clear();
  return sign + out;
}

}  // namespace

std::pair<std::string_view, CogDisplayParams> parse_fragment_params(std::string_view address) {
  CogDisplayParams defaults;
  size_t hash = address.rfind('#');
  if (hash == std::string_view::npos) return {address, defaults};
  std::string_view fragment = address.substr(hash + 1);
  CogDisplayParams p;
  for (size_t from = 0;;) {
    size_t amp = fragment.find('&', from);
    std::string_view item = fragment.substr(from, amp == std::string_view::npos ? std::string_view::npos : amp - from);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) return {address, defaults};
    std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "bands") {
      std::vector<uint64_t> bands;
      for (size_t f = 0;;) {
        size_t comma = value.find(',', f);
        auto n = unsigned_number(trim(value.substr(f, comma == std::string_view::npos ? std::string_view::npos : comma - f)));
        if (!n || *n < 1 || *n > 65535 || bands.size() == 3) return {address, defaults};
        bands.push_back(*n - 1);
        if (comma == std::string_view::npos) break;
        f = comma + 1;
      }
      p.bands = std::move(bands);
    } else if (key == "range") {
      size_t comma = value.find(',');
      if (comma == std::string_view::npos) return {address, defaults};
      auto lo = finite_float(value.substr(0, comma)), hi = finite_float(value.substr(comma + 1));
      if (!lo || !hi || !(*lo < *hi)) return {address, defaults};
      p.range = std::pair{*lo, *hi};
    } else if (key == "dequantize") {
      p.dequantize = value == "aef";
    } else {
      return {address, defaults};
    }
    if (amp == std::string_view::npos) break;
    from = amp + 1;
  }
  return {address.substr(0, hash), p};
}

std::string format_fragment(const CogDisplayParams& p) {
  std::string items;
  auto add = [&](const std::string& item) { items += (items.empty() ? "" : "&") + item; };
  if (!p.bands.empty()) {
    std::string b = "bands=";
    for (size_t i = 0; i < p.bands.size(); ++i) b += (i ? "," : "") + std::to_string(p.bands[i] + 1);
    add(b);
  }
  if (p.range) add("range=" + plain(p.range->first) + "," + plain(p.range->second));
  if (p.dequantize) add("dequantize=aef");
  return items.empty() ? std::string() : "#" + items;
}

std::string address_with_fragment(std::string_view address, const CogDisplayParams& params) {
  return std::string(parse_fragment_params(address).first) + format_fragment(params);
}

}  // namespace tolvane::tiles::cog
