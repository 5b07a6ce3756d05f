#include "data/json/cursor.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::json {

std::string JsonError::text() const { return fmt::format("{} at line {} column {}", message, line, column); }

void line_column(std::string_view text, size_t offset, size_t& line, size_t& column) {
  if (offset > text.size()) offset = text.size();
  line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  column = offset - line_start + (offset < text.size() ? 1 : 0);
}

JsonError Cursor::error_at(size_t at, JsonError::Kind kind, std::string message) const {
  JsonError e;
  e.kind = kind;
  e.message = std::move(message);
  line_column(s_, at, e.line, e.column);
  return e;
}

JsonError Cursor::unexpected_here(std::string_view what) const {
  if (at_end()) return error(JsonError::Kind::Eof, "EOF while parsing a value");
  return error(JsonError::Kind::Syntax, fmt::format("expected {}", what));
}

std::expected<void, JsonError> Cursor::expect(char c, std::string_view what) {
  skip_ws();
  if (pos_ < s_.size() && s_[pos_] == c) {
    ++pos_;
    return {};
  }
  if (at_end()) return std::unexpected(error(JsonError::Kind::Eof, "EOF while parsing a value"));
  return std::unexpected(error(JsonError::Kind::Syntax, fmt::format("expected {}", what)));
}

std::expected<std::string_view, JsonError> Cursor::string(std::string& scratch) {
  if (pos_ >= s_.size() || s_[pos_] != '"') return std::unexpected(unexpected_here("a string"));
  size_t start = ++pos_;
  // Fast path: no escapes.
  while (pos_ < s_.size()) {
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') return s_.substr(start, pos_++ - start);
    if (c == '\\') break;
    if (c < 0x20) return std::unexpected(error(JsonError::Kind::Syntax, "control character while parsing a string"));
    ++pos_;
  }
  scratch.assign(s_.data() + start, pos_ - start);
  while (pos_ < s_.size()) {
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') {
      ++pos_;
      return std::string_view(scratch);
    }
    if (c < 0x20) return std::unexpected(error(JsonError::Kind::Syntax, "control character while parsing a string"));
    if (c != '\\') {
      scratch.push_back(static_cast<char>(c));
      ++pos_;
      continue;
    }
    if (++pos_ >= s_.size()) break;
    char e = s_[pos_++];
    switch (e) {
      case '"': scratch.push_back('"'); break;
      case '\\': scratch.push_back('\\'); break;
      case '/': scratch.push_back('/'); break;
      case 'b': scratch.push_back('\b'); break;
      case 'f': scratch.push_back('\f'); break;
      case 'n': scratch.push_back('\n'); break;
      case 'r': scratch.push_back('\r'); break;
      case 't': scratch.push_back('\t'); break;
      case 'u': {
        auto read4 = [&](uint32_t& out) -> bool {
          if (pos_ + 4 > s_.size()) return false;
          out = 0;
          for (int i = 0; i < 4; ++i) {
            int h = text::hex_digit(s_[pos_ + static_cast<size_t>(i)]);
            if (h < 0) return false;
            out = out * 16 + static_cast<uint32_t>(h);
          }
          pos_ += 4;
          return true;
        };
        uint32_t cp;
        if (!read4(cp)) return std::unexpected(error(JsonError::Kind::Syntax, "invalid escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t lo;
          if (pos_ + 2 > s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u')
            return std::unexpected(error(JsonError::Kind::Syntax, "unexpected end of hex escape"));
          pos_ += 2;
          if (!read4(lo) || lo < 0xDC00 || lo > 0xDFFF)
            return std::unexpected(error(JsonError::Kind::Syntax, "lone leading surrogate in hex escape"));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::unexpected(error(JsonError::Kind::Syntax, "lone trailing surrogate in hex escape"));
        }
        utf8::append(scratch, cp);
        break;
      }
      default:
        return std::unexpected(error(JsonError::Kind::Syntax, "invalid escape"));
    }
  }
  return std::unexpected(error(JsonError::Kind::Eof, "EOF while parsing a string"));
}

std::expected<Cursor::NumberToken, JsonError> Cursor::number_token() {
  size_t start = pos_;
  size_t i = pos_;
  auto digit = [&](size_t k) { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; };
  if (i < s_.size() && s_[i] == '-') ++i;
  if (!digit(i)) {
    pos_ = i;
    return std::unexpected(unexpected_here("value"));
  }
  if (s_[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  bool integer = true;
  if (i < s_.size() && s_[i] == '.') {
    integer = false;
    ++i;
    if (!digit(i)) {
      pos_ = i;
      return std::unexpected(unexpected_here("a digit after the decimal point"));
    }
    while (digit(i)) ++i;
  }
  if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
    integer = false;
    ++i;
    if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
    if (!digit(i)) {
      pos_ = i;
      return std::unexpected(unexpected_here("a digit in the exponent"));
    }
    while (digit(i)) ++i;
  }
  pos_ = i;
  return NumberToken{s_.substr(start, i - start), integer};
}

double number_value(std::string_view token) {
  double d = 0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: strtod gives the limit the text means.
    return std::strtod(std::string(token).c_str(), nullptr);
  }
  (void)ptr;
  return d;
}

bool integer_value(std::string_view token, int64_t& out) {
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  return ec == std::errc{} && ptr == token.data() + token.size();
}

std::expected<void, JsonError> Cursor::literal(std::string_view word) {
  if (s_.substr(pos_, word.size()) == word) {
    pos_ += word.size();
    return {};
  }
  // Step over the matching prefix so the error points at the fault.
  size_t i = 0;
  while (pos_ + i < s_.size() && i < word.size() && s_[pos_ + i] == word[i]) ++i;
  pos_ += i;
  if (at_end()) return std::unexpected(error(JsonError::Kind::Eof, "EOF while parsing a value"));
  return std::unexpected(error(JsonError::Kind::Syntax, "expected ident"));
}

std::expected<bool, JsonError> Cursor::next_or_close(char close) {
  char n = peek_ws();
  if (n == ',') {
    ++pos_;
    return true;
  }
  if (n == close) {
    ++pos_;
    return false;
  }
  return std::unexpected(unexpected_here(close == '}' ? "',' or '}'" : "',' or ']'"));
}

namespace {

// An array holding only numbers and arrays of them (the coordinates of
// geometries) passed in one tight loop: the position past it, or npos for
// anything else, faults included, which the general path then reads and
// reports.
size_t number_array_end(std::string_view s, size_t pos, size_t depth, size_t max_depth) {
  const char* p = s.data();
  const size_t n = s.size();
  auto digit = [&](size_t k) { return k < n && p[k] >= '0' && p[k] <= '9'; };
  enum class Next : uint8_t { ValueOrClose, Value, CommaOrClose };
  constexpr size_t kNone = std::string_view::npos;
  size_t i = pos + 1;
  size_t level = depth + 1;
  if (level > max_depth) return kNone;
  Next next = Next::ValueOrClose;
  for (;;) {
    while (i < n && (p[i] == ' ' || p[i] == '\n' || p[i] == '\r' || p[i] == '\t')) ++i;
    if (i >= n) return kNone;
    const char c = p[i];
    if (c == ']' && next != Next::Value) {
      ++i;
      if (--level == depth) return i;
      next = Next::CommaOrClose;
      continue;
    }
    if (next == Next::CommaOrClose) {
      if (c != ',') return kNone;
      ++i;
      next = Next::Value;
      continue;
    }
    if (c == '[') {
      if (++level > max_depth) return kNone;
      ++i;
      next = Next::ValueOrClose;
      continue;
    }
    size_t j = i;
    if (p[j] == '-') ++j;
    if (!digit(j)) return kNone;
    if (p[j] == '0') {
      ++j;
    } else {
      while (digit(j)) ++j;
    }
    if (j < n && p[j] == '.') {
      ++j;
      if (!digit(j)) return kNone;
      while (digit(j)) ++j;
    }
    if (j < n && (p[j] == 'e' || p[j] == 'E')) {
      ++j;
      if (j < n && (p[j] == '+' || p[j] == '-')) ++j;
      if (!digit(j)) return kNone;
      while (digit(j)) ++j;
    }
    i = j;
    next = Next::CommaOrClose;
  }
}

}  // namespace

std::expected<std::string_view, JsonError> Cursor::skip_value(size_t depth) {
  skip_ws();
  size_t start = pos_;
  if (pos_ >= s_.size()) return std::unexpected(error(JsonError::Kind::Eof, "EOF while parsing a value"));
  char c = s_[pos_];
  std::string scratch;
  switch (c) {
    case '{': {
      if (depth + 1 > max_depth_) return std::unexpected(depth_error());
      if (auto r = each_member([&](std::string_view) { return skip_value(depth + 1); }); !r)
        return std::unexpected(r.error());
      break;
    }
    case '[': {
      if (depth + 1 > max_depth_) return std::unexpected(depth_error());
      if (size_t end = number_array_end(s_, pos_, depth, max_depth_); end != std::string_view::npos) {
        pos_ = end;
        break;
      }
      if (auto r = each_item([&] { return skip_value(depth + 1); }); !r) return std::unexpected(r.error());
      break;
    }
    case '"':
      if (auto k = string(scratch); !k) return std::unexpected(k.error());
      break;
    case 't':
      if (auto r = literal("true"); !r) return std::unexpected(r.error());
      break;
    case 'f':
      if (auto r = literal("false"); !r) return std::unexpected(r.error());
      break;
    case 'n':
      if (auto r = literal("null"); !r) return std::unexpected(r.error());
      break;
    default:
      if (auto n = number_token(); !n) return std::unexpected(n.error());
      break;
  }
  return s_.substr(start, pos_ - start);
}

std::expected<nlohmann::json, JsonError> Cursor::value(size_t depth) {
  skip_ws();
  if (pos_ >= s_.size()) return std::unexpected(error(JsonError::Kind::Eof, "EOF while parsing a value"));
  char c = s_[pos_];
  std::string scratch;
  switch (c) {
    case '{': {
      if (depth + 1 > max_depth_) return std::unexpected(depth_error());
      nlohmann::json obj = nlohmann::json::object();
      auto r = each_member([&](std::string_view key) -> std::expected<void, JsonError> {
        auto v = value(depth + 1);
        if (!v) return std::unexpected(v.error());
        obj[std::string(key)] = std::move(*v);  // a repeated name keeps its last value
        return {};
      });
      if (!r) return std::unexpected(r.error());
      return obj;
    }
    case '[': {
      if (depth + 1 > max_depth_) return std::unexpected(depth_error());
      nlohmann::json arr = nlohmann::json::array();
      auto r = each_item([&]() -> std::expected<void, JsonError> {
        auto v = value(depth + 1);
        if (!v) return std::unexpected(v.error());
        arr.push_back(std::move(*v));
        return {};
      });
      if (!r) return std::unexpected(r.error());
      return arr;
    }
    case '"': {
      auto k = string(scratch);
      if (!k) return std::unexpected(k.error());
      return nlohmann::json(std::string(*k));
    }
    case 't':
      if (auto r = literal("true"); !r) return std::unexpected(r.error());
      return nlohmann::json(true);
    case 'f':
      if (auto r = literal("false"); !r) return std::unexpected(r.error());
      return nlohmann::json(false);
    case 'n':
      if (auto r = literal("null"); !r) return std::unexpected(r.error());
      return nlohmann::json(nullptr);
    default: {
      auto n = number_token();
      if (!n) return std::unexpected(n.error());
      if (n->integer) {
        int64_t i;
        if (integer_value(n->text, i)) return nlohmann::json(i);
        if (n->text[0] != '-') {
          uint64_t u;
          auto [ptr, ec] = std::from_chars(n->text.data(), n->text.data() + n->text.size(), u);
          if (ec == std::errc{} && ptr == n->text.data() + n->text.size()) return nlohmann::json(u);
        }
      }
      return nlohmann::json(number_value(n->text));
    }
  }
}

std::expected<nlohmann::json, JsonError> parse(std::string_view text, size_t max_depth) {
  Cursor c(text, max_depth);
  auto v = c.value();
  if (!v) return v;
  c.skip_ws();
  if (!c.at_end()) return std::unexpected(c.error(JsonError::Kind::Trailing, "trailing characters"));
  return v;
}

std::string_view type_word(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::number_float: return "floating point";
    default: return "integer";
  }
}

}  // namespace tolvane::data::json
