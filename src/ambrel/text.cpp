#include "ambrel/text.hpp"

#include "data/utf8.hpp"

namespace tolvane::ambrel {

std::string lossy_utf8(std::string_view bytes) {
  if (data::utf8::is_valid(bytes)) return std::string(bytes);
  return data::utf8::encode(data::utf8::decode_all(bytes));
}

std::string_view trim_unicode(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    auto d = data::utf8::decode(s, start);
    if (!data::utf8::is_white_space(d.cp)) break;
    start += d.len;
  }
  size_t end = s.size();
  while (end > start) {
    size_t prev = data::utf8::prev_boundary(s, end);
    if (!data::utf8::is_white_space(data::utf8::decode(s, prev).cp)) break;
    end = prev;
  }
  return s.substr(start, end - start);
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
    lines.emplace_back(line);
    start = next;
  }
  return lines;
}

}  // namespace tolvane::ambrel
