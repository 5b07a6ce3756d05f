#include "data/source/time_placeholder.hpp"

#include <fmt/format.h>

namespace tolvane::data {

std::string url::encode_query_value(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ',' || c == '-' ||
        c == '.' || c == ':' || c == '_' || c == '~')
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

namespace {
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t i = 0;
  for (size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, i)) {
    out.append(s.substr(i, at - i));
    out.append(to);
    i = at + from.size();
  }
  out.append(s.substr(i));
  return out;
}
}  // namespace

std::string service::fill_time_placeholder(std::string_view address, std::string_view time) {
  std::string step = replace_all(address, "={Time}", "=" + url::encode_query_value(time));
  return replace_all(step, "{Time}", time);
}

}  // namespace tolvane::data
