// The program's own JSON scanner over text held in memory. It gives what the
// general JSON value library lacks on the hot reading paths: raw byte ranges
// of values (so a collection's features are scanned without building them),
// a nesting limit, errors with line and column, and numbers too large for a
// double read as infinity. Values it builds are nlohmann::json values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::data::json {

struct JsonError {
  enum class Kind : uint8_t { Syntax, Eof, InvalidType, Trailing, Recursion };
  Kind kind = Kind::Syntax;
  std::string message;  // without the position
  size_t line = 1;
  size_t column = 0;

  // "{message} at line {line} column {column}"
  std::string text() const;
};

// Default nesting limit: the outermost array or object is level 1.
inline constexpr size_t kMaxDepth = 128;

class Cursor {
 public:
  explicit Cursor(std::string_view text, size_t max_depth = kMaxDepth) : s_(text), max_depth_(max_depth) {}

  size_t pos() const { return pos_; }
  void set_pos(size_t p) { pos_ = p; }
  std::string_view text() const { return s_; }
  bool at_end() const { return pos_ >= s_.size(); }

  void skip_ws() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++pos_;
    }
  }
  // Next byte after white space, or 0 at the end (the position stays on it).
  char peek_ws() {
    skip_ws();
    return pos_ < s_.size() ? s_[pos_] : '\0';
  }

  // Consumes `c` after white space, else fails with "expected {what}".
  std::expected<void, JsonError> expect(char c, std::string_view what);

  // A string starting at the cursor's '"'. Returns a view into the text when
  // it holds no escapes, else a view into `scratch` (which it overwrites).
  std::expected<std::string_view, JsonError> string(std::string& scratch);

  // Checks the syntax of one value and steps over it; returns its raw range.
  std::expected<std::string_view, JsonError> skip_value(size_t depth = 0);

  // Builds one value.
  std::expected<nlohmann::json, JsonError> value(size_t depth = 0);

  // A number token at the cursor: its text and whether it is written as an integer.
  struct NumberToken {
    std::string_view text;
    bool integer = false;
  };
  std::expected<NumberToken, JsonError> number_token();

  // Steps through the object whose '{' is at the cursor, calling
  // `member(key)` for each member to read or skip its value. The key view
  // lasts through the call (nested strings use their own scratch).
  template <class F>
  std::expected<void, JsonError> each_member(F&& member) {
    ++pos_;
    if (peek_ws() == '}') {
      ++pos_;
      return {};
    }
    std::string scratch;
    for (;;) {
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != '"') return std::unexpected(unexpected_here("a string key"));
      auto k = string(scratch);
      if (!k) return std::unexpected(k.error());
      if (auto r = expect(':', "':'"); !r) return r;
      if (auto r = member(*k); !r) return std::unexpected(r.error());
      auto more = next_or_close('}');
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
    }
  }

  // Steps through the array whose '[' is at the cursor, calling `item()` to
  // read or skip each value.
  template <class F>
  std::expected<void, JsonError> each_item(F&& item) {
    ++pos_;
    if (peek_ws() == ']') {
      ++pos_;
      return {};
    }
    for (;;) {
      if (auto r = item(); !r) return std::unexpected(r.error());
      auto more = next_or_close(']');
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
    }
  }

  // After a member or item: true past a ',', false past `close`.
  std::expected<bool, JsonError> next_or_close(char close);

  JsonError error(JsonError::Kind kind, std::string message) const { return error_at(pos_, kind, std::move(message)); }
  JsonError error_at(size_t at, JsonError::Kind kind, std::string message) const;
  JsonError depth_error() const { return error(JsonError::Kind::Recursion, "recursion limit exceeded"); }
  JsonError unexpected_here(std::string_view what) const;

  size_t max_depth() const { return max_depth_; }

 private:
  std::expected<void, JsonError> literal(std::string_view word);

  std::string_view s_;
  size_t pos_ = 0;
  size_t max_depth_;
};

// A number token read as a double; values beyond the double range become
// infinity (or zero), as the text means.
double number_value(std::string_view token);

// Integer token to int64 when it fits.
bool integer_value(std::string_view token, int64_t& out);

// The whole text as one value, with only white space around it.
std::expected<nlohmann::json, JsonError> parse(std::string_view text, size_t max_depth = kMaxDepth);

// Line and column (1-based line, 1-based byte column) of a byte offset.
void line_column(std::string_view text, size_t offset, size_t& line, size_t& column);

// How "invalid type: {}, expected {}" names a parsed value's type.
std::string_view type_word(const nlohmann::json& v);

}  // namespace tolvane::data::json
