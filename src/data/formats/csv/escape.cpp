#include "data/formats/csv/escape.hpp"

#include <cstdlib>

namespace tolvane::data::csv {
namespace {

// The standard floating-point syntax, with the words for infinity and NaN.
bool reads_as_float(std::string_view s) {
  std::string t(s);
  if (t.empty()) return false;
  char* end = nullptr;
  (void)std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return false;
  // strtod also takes hexadecimal floats, which a spreadsheet does not.
  return t.find_first_of("xX") == std::string::npos;
}

}  // namespace

std::string escape_cell(std::string_view cell) {
  if (cell.empty()) return {};
  std::string out;
  const char c = cell[0];
  if ((c == '-' || c == '=' || c == '+' || c == '@') && !reads_as_float(cell)) out.push_back('\'');
  out.append(cell);
  if (out.find_first_of("\n\r\",") == std::string::npos) return out;
  std::string quoted = "\"";
  for (char ch : out) {
    if (ch == '"') quoted.push_back('"');
    quoted.push_back(ch);
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace tolvane::data::csv
