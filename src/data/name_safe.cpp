#include "data/name_safe.hpp"

#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::text {

void sanitize_name(std::string& out, std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    auto d = utf8::decode(name, i);
    char32_t c = d.cp;
    bool ascii_keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' ||
                      c == '-' || c == '_';
    bool wide_keep = c >= 0xAA && !(c == 0xFFFD && d.len == 1) && (utf8::is_alphabetic(c) || utf8::is_numeric(c));
    if (ascii_keep || wide_keep)
      out.append(name.substr(i, d.len));
    else
      out.push_back('_');
    i += d.len;
  }
}

size_t count_xml_invalid_names(const std::vector<std::string>& names) {
  size_t n = 0;
  for (const auto& name : names) {
    for (size_t i = 0; i < name.size();) {
      auto d = utf8::decode(name, i);
      char32_t c = d.cp;
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF) {
        ++n;
        break;
      }
      i += d.len;
    }
  }
  return n;
}

std::vector<std::string_view> nonblank_lines(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    s = nl == std::string_view::npos ? std::string_view() : s.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

}  // namespace tolvane::data::text
