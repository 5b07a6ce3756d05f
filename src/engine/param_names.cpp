#include "engine/command_spec.hpp"

namespace tolvane::engine {
namespace {

// Tab, line feed, form feed, carriage return, space; vertical tab is not one.
bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

enum class Expect { None, Comma, Bar };

}  // namespace

std::optional<std::vector<std::string_view>> CommandSpec::param_names(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && is_blank(text[first])) ++first;
  if (first == text.size() || text[first] != '{') return std::nullopt;

  std::vector<std::string_view> names;
  size_t depth = 0;
  Expect expect = Expect::None;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (is_blank(c)) {
      ++i;
      continue;
    }
    switch (c) {
      case '(':
      case '[':
      case '{':
        expect = depth == 0 ? Expect::Comma : Expect::None;
        ++depth;
        ++i;
        continue;
      case ')':
      case ']':
      case '}':
        expect = Expect::None;
        if (depth > 0) --depth;
        ++i;
        continue;
      case ',':
        expect = depth == 1 ? Expect::Comma : Expect::None;
        ++i;
        continue;
      case '|':
        expect = depth == 1 ? Expect::Bar : Expect::None;
        ++i;
        continue;
      case '"': {
        // A backslash makes the next character ordinary; working on bytes is
        // enough because UTF-8 continuation bytes never equal '"' or '\\'.
        size_t start = i + 1;
        size_t j = start;
        bool closed = false;
        while (j < text.size()) {
          if (text[j] == '\\') {
            j += 2;
            continue;
          }
          if (text[j] == '"') {
            closed = true;
            break;
          }
          ++j;
        }
        if (!closed) return names;  // runs to the end: never a name
        std::string_view quoted = text.substr(start, j - start);
        size_t k = j + 1;
        while (k < text.size() && is_blank(text[k])) ++k;
        if (k < text.size() && depth == 1) {
          char f = text[k];
          bool after_comma = expect == Expect::Comma &&
                             (f == ',' || f == ':' || f == '?' || f == '|' || f == '}');
          bool after_bar = expect == Expect::Bar && (f == ':' || f == '?');
          if (after_comma || after_bar) names.push_back(quoted);
        }
        expect = Expect::None;
        i = j + 1;
        continue;
      }
      default:
        expect = Expect::None;
        ++i;
        continue;
    }
  }
  return names;
}

}  // namespace tolvane::engine
