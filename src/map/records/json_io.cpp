#include "map/records/json_io.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tolvane::map::records {
namespace {

// Lays out the shortest digits of a finite non-zero magnitude: plain notation
// when the decimal exponent lies in [lo, hi], else d.ddde±x.
void layout(const char* sci, size_t n, int lo, int hi, std::string& out) {
  // sci is "d[.ddd]e[+-]xx" from to_chars(scientific, shortest).
  std::string digits;
  size_t i = 0;
  for (; i < n && sci[i] != 'e'; ++i)
    if (sci[i] != '.') digits += sci[i];
  int e = 0;
  if (i < n) std::from_chars(sci + i + 1 + (sci[i + 1] == '+' ? 1 : 0), sci + n, e);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int nd = static_cast<int>(digits.size());
  if (e >= lo && e <= hi) {
    if (e >= nd - 1) {
      out += digits;
      out.append(static_cast<size_t>(e - nd + 1), '0');
      out += ".0";
    } else if (e >= 0) {
      out.append(digits, 0, static_cast<size_t>(e + 1));
      out += '.';
      out.append(digits, static_cast<size_t>(e + 1));
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-e - 1), '0');
      out += digits;
    }
    return;
  }
  out += digits[0];
  if (nd > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += e < 0 ? "e-" : "e+";
  out += std::to_string(e < 0 ? -e : e);
}

template <class F>
void format_float(F x, int lo, int hi, std::string& out) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  if (std::signbit(x)) out += '-';
  if (x == 0) {
    out += "0.0";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  layout(buf, static_cast<size_t>(r.ptr - buf), lo, hi, out);
}

template <class J>
void write_json_impl(const J& j, std::string& out) {
  switch (j.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ',';
        first = false;
        write_text(it.key(), out);
        out += ':';
        write_json_impl(it.value(), out);
      }
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : j) {
        if (!first) out += ',';
        first = false;
        write_json_impl(e, out);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::string: write_text(j.template get_ref<const std::string&>(), out); return;
    case nlohmann::json::value_t::boolean: out += j.template get<bool>() ? "true" : "false"; return;
    case nlohmann::json::value_t::number_integer: out += std::to_string(j.template get<int64_t>()); return;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(j.template get<uint64_t>()); return;
    case nlohmann::json::value_t::number_float: format_f64(j.template get<double>(), out); return;
    default: out += "null"; return;
  }
}

std::string quote_for_error(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

void format_f64(double x, std::string& out) { format_float(x, -5, 15, out); }
void format_f32(float x, std::string& out) { format_float(x, -6, 12, out); }

void write_text(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void write_json(const nlohmann::json& j, std::string& out) { write_json_impl(j, out); }
void write_json(const nlohmann::ordered_json& j, std::string& out) { write_json_impl(j, out); }

void write_minified(std::string_view raw, std::string& out) {
  bool in_string = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < raw.size()) {
        out += raw[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '"') in_string = true;
    out += c;
  }
}

void Obj::opt_text(std::string_view k, const std::optional<std::string>& v) {
  if (v) {
    write_text(*v, key(k));
  } else {
    null(k);
  }
}

void Obj::opt_f64(std::string_view k, const std::optional<double>& v) {
  if (v) {
    format_f64(*v, key(k));
  } else {
    null(k);
  }
}

// ---- reading ----

void Reader::fail_at(size_t at, std::string message) const { throw ReadError{std::move(message), at}; }

std::string Reader::describe_here() {
  char c = peek();
  size_t at = c_.pos();
  switch (c) {
    case '"': {
      std::string scratch;
      auto s = c_.string(scratch);
      c_.set_pos(at);
      if (!s) return "string";
      return "string " + quote_for_error(*s);
    }
    case '[': return "sequence";
    case '{': return "map";
    case 't': return "boolean `true`";
    case 'f': return "boolean `false`";
    case 'n': return "null";
    default: {
      auto n = c_.number_token();
      c_.set_pos(at);
      if (!n) return "value";
      if (n->integer) return fmt::format("integer `{}`", n->text);
      std::string f;
      format_f64(data::json::number_value(n->text), f);
      return fmt::format("floating point `{}`", f);
    }
  }
}

void Reader::invalid_type(std::string_view expected) {
  size_t at = c_.pos();
  fail_at(at, fmt::format("invalid type: {}, expected {}", describe_here(), expected));
}

bool Reader::take_null() {
  if (peek() != 'n') return false;
  auto r = c_.skip_value();
  if (!r) fail_at(c_.pos(), r.error().message);
  return true;
}

std::string indented(std::string_view in) {
  std::string out;
  out.reserve(in.size() + in.size() / 4);
  size_t depth = 0;
  auto newline = [&] {
    out += '\n';
    out.append(depth * 2, ' ');
  };
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < in.size() && in[j] != '"') j += in[j] == '\\' ? 2 : 1;
      out.append(in.substr(i, j + 1 - i));
      i = j;
    } else if (c == '{' || c == '[') {
      out += c;
      if (i + 1 < in.size() && (in[i + 1] == '}' || in[i + 1] == ']')) {
        out += in[++i];
      } else {
        ++depth;
        newline();
      }
    } else if (c == '}' || c == ']') {
      if (depth) --depth;
      newline();
      out += c;
    } else if (c == ',') {
      out += c;
      newline();
    } else if (c == ':') {
      out += ": ";
    } else {
      out += c;
    }
  }
  return out;
}

void Reader::enter() {
  if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
}

double Reader::f64() {
  char c = peek();
  if (c != '-' && (c < '0' || c > '9')) invalid_type("f64");
  auto n = c_.number_token();
  if (!n) fail_at(c_.pos(), n.error().message);
  return data::json::number_value(n->text);
}

float Reader::f32() {
  char c = peek();
  if (c != '-' && (c < '0' || c > '9')) invalid_type("f32");
  auto n = c_.number_token();
  if (!n) fail_at(c_.pos(), n.error().message);
  return static_cast<float>(data::json::number_value(n->text));
}

uint64_t Reader::unsigned_int(uint64_t max, std::string_view what) {
  char c = peek();
  size_t at = c_.pos();
  if (c != '-' && (c < '0' || c > '9')) invalid_type(what);
  auto n = c_.number_token();
  if (!n) fail_at(c_.pos(), n.error().message);
  if (!n->integer) {
    c_.set_pos(at);
    invalid_type(what);
  }
  if (n->text[0] == '-') fail_at(at, fmt::format("invalid value: integer `{}`, expected {}", n->text, what));
  uint64_t v = 0;
  auto r = std::from_chars(n->text.data(), n->text.data() + n->text.size(), v);
  if (r.ec != std::errc() || v > max)
    fail_at(at, fmt::format("invalid value: integer `{}`, expected {}", n->text, what));
  return v;
}

int64_t Reader::signed_int(int64_t min, int64_t max, std::string_view what) {
  char c = peek();
  size_t at = c_.pos();
  if (c != '-' && (c < '0' || c > '9')) invalid_type(what);
  auto n = c_.number_token();
  if (!n) fail_at(c_.pos(), n.error().message);
  if (!n->integer) {
    c_.set_pos(at);
    invalid_type(what);
  }
  int64_t v = 0;
  if (!data::json::integer_value(n->text, v) || v < min || v > max)
    fail_at(at, fmt::format("invalid value: integer `{}`, expected {}", n->text, what));
  return v;
}

bool Reader::boolean() {
  char c = peek();
  if (c == 't' || c == 'f') {
    auto r = c_.skip_value();
    if (!r) fail_at(c_.pos(), r.error().message);
    return c == 't';
  }
  invalid_type("a boolean");
}

std::string Reader::text() {
  if (peek() != '"') invalid_type("a string");
  std::string scratch;
  auto s = c_.string(scratch);
  if (!s) fail_at(c_.pos(), s.error().message);
  return std::string(*s);
}

std::optional<std::string> Reader::opt_text() {
  if (take_null()) return std::nullopt;
  return text();
}
std::optional<double> Reader::opt_f64() {
  if (take_null()) return std::nullopt;
  return f64();
}
std::optional<float> Reader::opt_f32() {
  if (take_null()) return std::nullopt;
  return f32();
}

std::optional<std::string> Reader::next_key(bool& first) {
  char d = peek();
  if (d == '}') return std::nullopt;
  if (!first) {
    if (d != ',') fail(c_.at_end() ? "EOF while parsing an object" : "expected `,` or `}`");
    c_.set_pos(c_.pos() + 1);
    d = peek();
  }
  first = false;
  if (d != '"') fail(c_.at_end() ? "EOF while parsing an object" : "key must be a string");
  std::string scratch;
  auto k = c_.string(scratch);
  if (!k) fail_at(c_.pos(), k.error().message);
  return std::string(*k);
}

void Reader::record(std::string_view name, std::span<const FieldSpec> fields,
                    const std::function<void(size_t)>& each) {
  char c = peek();
  if (c == '{') {
    enter();
    c_.set_pos(c_.pos() + 1);
    std::vector<bool> seen(fields.size(), false);
    bool first = true;
    while (auto k = next_key(first)) {
      size_t idx = fields.size();
      for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].key == *k) {
          idx = i;
          break;
        }
      if (idx < fields.size() && seen[idx]) fail(fmt::format("duplicate field `{}`", fields[idx].key));
      if (peek() != ':') fail(c_.at_end() ? "EOF while parsing an object" : "expected `:`");
      c_.set_pos(c_.pos() + 1);
      if (idx == fields.size()) {
        peek();
        auto r = c_.skip_value();
        if (!r) fail_at(c_.pos(), r.error().message);
        continue;
      }
      seen[idx] = true;
      each(idx);
    }
    for (size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && fields[i].kind == FieldKind::Required)
        fail(fmt::format("missing field `{}`", fields[i].key));
    c_.set_pos(c_.pos() + 1);
    leave();
    return;
  }
  if (c == '[') {
    enter();
    c_.set_pos(c_.pos() + 1);
    for (size_t i = 0; i < fields.size(); ++i) {
      char d = peek();
      if (d == ']') {
        for (size_t j = i; j < fields.size(); ++j)
          if (fields[j].kind != FieldKind::Defaulted)
            fail(fmt::format("invalid length {}, expected {} with {} element{}", j, name, fields.size(),
                             fields.size() == 1 ? "" : "s"));
        break;
      }
      if (i > 0) {
        if (d != ',') fail(c_.at_end() ? "EOF while parsing a list" : "expected `,` or `]`");
        c_.set_pos(c_.pos() + 1);
        if (peek() == ']') fail("trailing comma");
      }
      each(i);
    }
    char d = peek();
    if (d == ',') {
      c_.set_pos(c_.pos() + 1);
      if (peek() == ']') fail("trailing comma");
      fail("trailing characters");
    }
    if (d != ']') fail(c_.at_end() ? "EOF while parsing a list" : "trailing characters");
    c_.set_pos(c_.pos() + 1);
    leave();
    return;
  }
  if (c == '\0') fail("EOF while parsing a value");
  invalid_type(name);
}

void Reader::list(const std::function<void()>& each, std::string_view expected) {
  if (peek() != '[') invalid_type(expected);
  enter();
  c_.set_pos(c_.pos() + 1);
  bool first = true;
  for (;;) {
    char d = peek();
    if (d == ']') break;
    if (!first) {
      if (d != ',') fail(c_.at_end() ? "EOF while parsing a list" : "expected `,` or `]`");
      c_.set_pos(c_.pos() + 1);
      if (peek() == ']') fail("trailing comma");
    }
    first = false;
    if (++elements_ > kMaxElements) fail("too many values in one project file");
    each();
  }
  c_.set_pos(c_.pos() + 1);
  leave();
}

void Reader::map(const std::function<void(std::string)>& each) {
  if (peek() != '{') invalid_type("a map");
  enter();
  c_.set_pos(c_.pos() + 1);
  bool first = true;
  while (auto k = next_key(first)) {
    std::string key = std::move(*k);
    if (peek() != ':') fail("expected `:`");
    c_.set_pos(c_.pos() + 1);
    if (++elements_ > kMaxElements) fail("too many values in one project file");
    each(std::move(key));
  }
  c_.set_pos(c_.pos() + 1);
  leave();
}

std::string Reader::expected_names(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

size_t Reader::tagged_enum(std::span<const std::string_view> names, std::span<const bool> has_content,
                           const std::function<void(size_t)>& content, std::span<const bool> is_struct) {
  auto find = [&](std::string_view k, size_t at) -> size_t {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == k) return i;
    fail_at(at, fmt::format("unknown variant `{}`, expected {}", k, expected_names(names)));
  };
  char c = peek();
  size_t at = c_.pos();
  if (c == '"') {
    std::string k = text();
    size_t i = find(k, at);
    if (!has_content.empty() && has_content[i])
      fail_at(at, fmt::format("invalid type: unit variant, expected {} variant",
                              i < is_struct.size() && is_struct[i] ? "struct" : "newtype"));
    return i;
  }
  if (c != '{') fail(c_.at_end() ? "EOF while parsing a value" : "expected value");
  enter();
  c_.set_pos(c_.pos() + 1);
  if (peek() == '}') fail("expected value");
  if (peek() != '"') fail(c_.at_end() ? "EOF while parsing an object" : "key must be a string");
  at = c_.pos();
  std::string k = text();
  size_t i = find(k, at);
  if (peek() != ':') fail("expected `:`");
  c_.set_pos(c_.pos() + 1);
  if (!has_content.empty() && has_content[i]) {
    content(i);
  } else if (!take_null()) {
    invalid_type("unit variant");
  }
  if (peek() != '}') fail(c_.at_end() ? "EOF while parsing an object" : "expected value");
  c_.set_pos(c_.pos() + 1);
  leave();
  return i;
}

size_t Reader::internal_tag(std::string_view key, std::span<const std::string_view> names,
                            std::string_view expected) {
  const size_t start = pos();
  auto tag_of = [&] {
    size_t at = pos();
    std::string k = text();
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == k) return i;
    fail_at(at, fmt::format("unknown variant `{}`, expected {}", k, expected_names(names)));
  };
  std::optional<size_t> tag;
  char c = peek();
  if (c == '{') {
    map([&](std::string k) {
      if (k != key) {
        raw();
        return;
      }
      if (tag) fail(fmt::format("duplicate field `{}`", key));
      tag = tag_of();
    });
    if (!tag) fail(fmt::format("missing field `{}`", key));
  } else if (c == '[') {
    bool first = true;
    list([&] {
      if (first) tag = tag_of();
      else raw();
      first = false;
    });
    if (!tag) fail(fmt::format("invalid length 0, expected {}", expected));
  } else {
    invalid_type(expected);
  }
  c_.set_pos(start);
  return *tag;
}

size_t Reader::unit_enum(std::span<const std::string_view> names) {
  return tagged_enum(names, {}, [](size_t) {});
}

std::string_view Reader::raw() {
  peek();
  auto r = c_.skip_value();
  if (!r) fail_at(c_.pos(), r.error().message);
  return *r;
}

nlohmann::json Reader::value() {
  peek();
  // The value's own levels count against the same limit as the records around it.
  data::json::Cursor sub(c_.text(), kMaxDepth);
  sub.set_pos(c_.pos());
  auto r = sub.value(depth_);
  if (!r) fail_at(sub.pos(), r.error().message);
  c_.set_pos(sub.pos());
  return std::move(*r);
}

void Reader::finish() {
  if (peek() != '\0') fail("trailing characters");
}

std::optional<std::string> read_document(std::string_view text, const std::function<void(Reader&)>& read) {
  Reader r(text);
  try {
    read(r);
    r.finish();
    return std::nullopt;
  } catch (const ReadError& e) {
    size_t line = 1, column = 0;
    data::json::line_column(text, std::min(e.offset, text.size()), line, column);
    return fmt::format("{} at line {} column {}", e.message, line, column);
  }
}

}  // namespace tolvane::map::records
