#include "data/text_names.hpp"

#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::text {

namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::pair<bool, size_t> find_name_ignoring_case(const std::vector<std::string>& list, std::string_view name) {
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& t = list[i];
    if (t.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < t.size() && same; ++k) same = lower(t[k]) == lower(name[k]);
    if (same) return {true, i};
  }
  return {false, list.size()};
}

std::string percent_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Hex digits are ASCII, so an escape never cuts a multi-byte character.
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else {
      bytes.push_back(s[i]);
    }
  }
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    auto d = utf8::decode(bytes, i);
    utf8::append(out, d.cp);
    i += d.len;
  }
  return out;
}

}  // namespace tolvane::data::text
