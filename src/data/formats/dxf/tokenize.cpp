#include <cctype>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "data/formats/dxf/model.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::dxf {
namespace {

std::optional<int64_t> parse_int(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-') || s.starts_with('+')) return std::nullopt;
  }
  if (s.empty() || s == "-") return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string trim(std::string_view s) { return std::string(text::trim(s)); }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::optional<double> parse_float(std::string_view s) {
  auto v = text::parse_number(text::trim(s));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

Tokens tokenize(std::string_view text) {
  Tokens out;
  size_t pos = 0;
  size_t line_no = 0;
  auto next_line = [&](std::string_view& line) {
    if (pos >= text.size()) return false;
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    line = text.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    ++line_no;
    return true;
  };
  while (true) {
    std::string_view code_line;
    if (!next_line(code_line)) break;
    std::string_view code_text = text::trim(code_line);
    if (code_text.empty()) continue;
    size_t code_line_no = line_no;
    std::string_view value;
    if (!next_line(value)) break;
    while (value.ends_with('\r')) value.remove_suffix(1);
    auto code = parse_int(code_text);
    if (!code || *code < INT32_MIN || *code > INT32_MAX) {
      size_t cut = std::min<size_t>(40, code_text.size());
      while (cut > 0 && cut < code_text.size() && (static_cast<unsigned char>(code_text[cut]) & 0xC0) == 0x80) --cut;
      std::string_view shown = code_text.substr(0, cut);
      out.note = fmt::format("line {}: '{}' isn't a DXF group code: the drawing is read up to it", code_line_no, shown);
      break;
    }
    if (*code == 0) {
      std::string_view name = text::trim(value);
      if (name == "EOF") break;
      out.items.push_back(DxfItem{name, {}});
    } else if (!out.items.empty()) {
      out.items.back().records.push_back(GroupRecord{static_cast<int32_t>(*code), value});
    }
  }
  return out;
}

std::optional<int64_t> group_int(const std::vector<GroupRecord>& records, int32_t code) {
  for (const auto& r : records)
    if (r.code == code) return parse_int(text::trim(r.value));
  return std::nullopt;
}

std::optional<double> group_float(const std::vector<GroupRecord>& records, int32_t code) {
  for (const auto& r : records)
    if (r.code == code) return parse_float(r.value);
  return std::nullopt;
}

std::optional<P3> point_from_groups(const std::vector<GroupRecord>& records, int32_t code) {
  auto x = group_float(records, code);
  auto y = group_float(records, code + 10);
  if (!x || !y) return std::nullopt;
  return P3{*x, *y, group_float(records, code + 20).value_or(0.0)};
}

std::string decode_text(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '%' && i + 1 < s.size() && s[i + 1] == '%') {
      if (i + 2 >= s.size()) break;
      char k = s[i + 2];
      char lk = static_cast<char>(k >= 'A' && k <= 'Z' ? k + 32 : k);
      if (lk == 'c') out += "\xE2\x8C\x80";
      else if (lk == 'd') out += "\xC2\xB0";
      else if (lk == 'p') out += "\xC2\xB1";
      else if (k == '%') out += '%';
      i += 2 + utf8::seq_len(s, i + 2);
      continue;
    }
    if (c == '{' || c == '}') {
      ++i;
      continue;
    }
    if (c == '\\' && i + 1 < s.size()) {
      char k = s[i + 1];
      if (k == 'P' || k == 'n' || k == '~') {
        out += ' ';
        i += 2;
      } else if (k == '\\' || k == '{' || k == '}') {
        out += k;
        i += 2;
      } else if (k == 'U' && i + 2 < s.size() && s[i + 2] == '+') {
        size_t j = i + 3;
        uint32_t v = 0;
        size_t digits = 0;
        while (j < s.size() && digits < 4 && std::isxdigit(static_cast<unsigned char>(s[j]))) {
          char h = s[j];
          v = v * 16 + static_cast<uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
          ++j;
          ++digits;
        }
        if (digits > 0 && !(v >= 0xD800 && v <= 0xDFFF)) utf8::append(out, v);
        i = j;
      } else if (k == 'f' || k == 'F') {
        size_t semi = s.find(';', i + 2);
        i = semi == std::string_view::npos ? s.size() : semi + 1;
      } else if (k == 'K' || k == 'L' || k == 'O' || k == 'k' || k == 'l' || k == 'o') {
        i += 2;
      } else {
        size_t j = i + 1 + utf8::seq_len(s, i + 1);
        while (j < s.size() && s[j] != ';' && !is_space(s[j])) ++j;
        i = j < s.size() && s[j] == ';' ? j + 1 : j;
      }
      continue;
    }
    out += c;
    ++i;
  }
  // Collapse white space.
  std::string collapsed;
  bool pending = false;
  for (char c : out) {
    if (is_space(c)) {
      pending = !collapsed.empty();
      continue;
    }
    if (pending) collapsed += ' ';
    pending = false;
    collapsed += c;
  }
  return collapsed;
}

std::string measure_text(double value) {
  std::string t = fmt::format("{:.2f}", value);
  if (t.find('.') != std::string::npos) {
    while (t.ends_with('0')) t.pop_back();
    while (t.ends_with('.')) t.pop_back();
  }
  if (t == "-0") t = "0";
  return t;
}

}  // namespace tolvane::data::dxf
