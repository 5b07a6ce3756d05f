#include "render/marker_shape.hpp"

#include <array>

#include <fmt/format.h>

#include "map/symbology/font_names.hpp"
#include "data/utf8.hpp"

namespace tolvane::render {
namespace {

constexpr int kMaxDepth = 128;
constexpr std::array<std::string_view, 6> kNames{"Circle", "Square", "Triangle", "Diamond", "Star", "Char"};

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", int(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

// What an unexpected value is, in the reader's words ("integer `1`", "string \"x\"").
std::string describe_value(JsonCursor& cur) {
  const std::size_t start = cur.pos;
  if (cur.at_end()) return "end of input";
  const char c = cur.peek();
  std::string what;
  if (c == '"') {
    auto s = cur.read_string();
    what = s ? fmt::format("string {}", json_string(*s)) : "string";
  } else if (c == '{') {
    what = "map";
  } else if (c == '[') {
    what = "sequence";
  } else if (c == 't' || c == 'f') {
    what = fmt::format("boolean `{}`", c == 't' ? "true" : "false");
  } else if (c == 'n') {
    what = "unit value";
  } else {
    std::size_t e = cur.pos;
    while (e < cur.text().size() && std::string_view("+-0123456789.eE").find(cur.text()[e]) != std::string_view::npos) ++e;
    const std::string_view num = cur.text().substr(cur.pos, e - cur.pos);
    what = num.find_first_of(".eE") == std::string_view::npos ? fmt::format("integer `{}`", num)
                                                             : fmt::format("floating point `{}`", num);
  }
  cur.pos = start;
  return what;
}

std::expected<void, std::string> expect_char(JsonCursor& cur, char want, const char* what) {
  cur.skip_ws();
  if (cur.at_end()) return std::unexpected(cur.error(fmt::format("EOF while parsing {}", what)));
  if (cur.peek() != want) return std::unexpected(cur.error(fmt::format("expected `{}`", want)));
  ++cur.pos;
  return {};
}

std::expected<char32_t, std::string> read_char(JsonCursor& cur) {
  cur.skip_ws();
  if (cur.at_end()) return std::unexpected(cur.error("EOF while parsing a value"));
  if (cur.peek() != '"') {
    const std::string what = describe_value(cur);
    return std::unexpected(cur.error(fmt::format("invalid type: {}, expected a character", what)));
  }
  auto s = cur.read_string();
  if (!s) return std::unexpected(s.error());
  const auto chars = data::utf8::decode_all(*s);
  if (chars.size() != 1) {
    return std::unexpected(cur.error(fmt::format("invalid value: string {}, expected a character", json_string(*s))));
  }
  return chars[0];
}

std::expected<MarkerGlyph, std::string> read_glyph(JsonCursor& cur) {
  cur.skip_ws();
  if (cur.at_end()) return std::unexpected(cur.error("EOF while parsing a value"));
  if (++cur.depth > kMaxDepth) return std::unexpected(cur.error("recursion limit exceeded"));
  MarkerGlyph g;
  if (cur.peek() == '[') {
    ++cur.pos;
    cur.skip_ws();
    if (!cur.at_end() && cur.peek() == ']') {
      return std::unexpected(cur.error("invalid length 0, expected struct Glyph with 2 elements"));
    }
    auto ch = read_char(cur);
    if (!ch) return std::unexpected(ch.error());
    g.ch = *ch;
    cur.skip_ws();
    if (cur.at_end()) return std::unexpected(cur.error("EOF while parsing a list"));
    if (cur.peek() == ',') {
      ++cur.pos;
      auto font = deserialize_glyph_font(cur);
      if (!font) return std::unexpected(font.error());
      g.font = *font;
      cur.skip_ws();
    }
    if (cur.at_end()) return std::unexpected(cur.error("EOF while parsing a list"));
    if (cur.peek() != ']') return std::unexpected(cur.error("trailing characters"));
    ++cur.pos;
    --cur.depth;
    return g;
  }
  if (cur.peek() != '{') {
    const std::string what = describe_value(cur);
    return std::unexpected(cur.error(fmt::format("invalid type: {}, expected struct Glyph", what)));
  }
  ++cur.pos;
  bool have_ch = false, have_font = false, first = true;
  for (;;) {
    cur.skip_ws();
    if (cur.at_end()) return std::unexpected(cur.error("EOF while parsing an object"));
    if (cur.peek() == '}') {
      ++cur.pos;
      break;
    }
    if (!first) {
      if (cur.peek() != ',') return std::unexpected(cur.error("expected `,` or `}`"));
      ++cur.pos;
      cur.skip_ws();
    }
    first = false;
    if (cur.at_end()) return std::unexpected(cur.error("EOF while parsing an object"));
    if (cur.peek() != '"') return std::unexpected(cur.error("key must be a string"));
    auto key = cur.read_string();
    if (!key) return std::unexpected(key.error());
    if (auto r = expect_char(cur, ':', "an object"); !r) return std::unexpected(r.error());
    if (*key == "ch") {
      if (have_ch) return std::unexpected(cur.error("duplicate field `ch`"));
      have_ch = true;
      auto ch = read_char(cur);
      if (!ch) return std::unexpected(ch.error());
      g.ch = *ch;
    } else if (*key == "font") {
      if (have_font) return std::unexpected(cur.error("duplicate field `font`"));
      have_font = true;
      auto font = deserialize_glyph_font(cur);
      if (!font) return std::unexpected(font.error());
      g.font = *font;
    } else if (auto r = cur.skip_value(); !r) {
      return std::unexpected(r.error());
    }
  }
  if (!have_ch) return std::unexpected(cur.error("missing field `ch`"));
  --cur.depth;
  return g;
}

}  // namespace

std::string JsonCursor::error(std::string_view message) const {
  std::size_t line = 1, col = 0;
  for (std::size_t i = 0; i < pos && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return fmt::format("{} at line {} column {}", message, line, col);
}

void JsonCursor::skip_ws() {
  while (pos < text_.size() && (text_[pos] == ' ' || text_[pos] == '\t' || text_[pos] == '\n' || text_[pos] == '\r')) ++pos;
}

std::expected<std::string, std::string> JsonCursor::read_string() {
  ++pos;  // the opening quote
  std::string out;
  while (pos < text_.size()) {
    const char c = text_[pos++];
    if (c == '"') return out;
    if (static_cast<unsigned char>(c) < 0x20) return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (pos >= text_.size()) break;
    const char e = text_[pos++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto hex4 = [&]() -> std::optional<char32_t> {
          if (pos + 4 > text_.size()) return std::nullopt;
          char32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = text_[pos++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= char32_t(h - '0');
            else if (h >= 'a' && h <= 'f') v |= char32_t(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= char32_t(h - 'A' + 10);
            else return std::nullopt;
          }
          return v;
        };
        auto u = hex4();
        if (!u) return std::unexpected(error("invalid escape"));
        char32_t cp = *u;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos + 6 <= text_.size() && text_[pos] == '\\' && text_[pos + 1] == 'u') {
            pos += 2;
            auto lo = hex4();
            if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          } else {
            return std::unexpected(error("lone leading surrogate in hex escape"));
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::unexpected(error("lone trailing surrogate in hex escape"));
        }
        data::utf8::append(out, cp);
        break;
      }
      default: return std::unexpected(error("invalid escape"));
    }
  }
  return std::unexpected(error("EOF while parsing a string"));
}

std::expected<void, std::string> JsonCursor::skip_value() {
  skip_ws();
  if (at_end()) return std::unexpected(error("EOF while parsing a value"));
  const char c = peek();
  if (c == '"') {
    auto s = read_string();
    if (!s) return std::unexpected(s.error());
    return {};
  }
  if (c == '{' || c == '[') {
    if (++depth > kMaxDepth) return std::unexpected(error("recursion limit exceeded"));
    const char close = c == '{' ? '}' : ']';
    ++pos;
    skip_ws();
    if (!at_end() && peek() == close) {
      ++pos;
      --depth;
      return {};
    }
    for (;;) {
      if (c == '{') {
        skip_ws();
        if (at_end()) return std::unexpected(error("EOF while parsing an object"));
        if (peek() != '"') return std::unexpected(error("key must be a string"));
        auto k = read_string();
        if (!k) return std::unexpected(k.error());
        skip_ws();
        if (at_end()) return std::unexpected(error("EOF while parsing an object"));
        if (peek() != ':') return std::unexpected(error("expected `:`"));
        ++pos;
      }
      if (auto r = skip_value(); !r) return r;
      skip_ws();
      if (at_end()) return std::unexpected(error(c == '{' ? "EOF while parsing an object" : "EOF while parsing a list"));
      if (peek() == ',') {
        ++pos;
        continue;
      }
      if (peek() == close) {
        ++pos;
        --depth;
        return {};
      }
      return std::unexpected(error(c == '{' ? "expected `,` or `}`" : "expected `,` or `]`"));
    }
  }
  for (std::string_view lit : {"true", "false", "null"}) {
    if (text_.substr(pos, lit.size()) == lit) {
      pos += lit.size();
      return {};
    }
  }
  std::size_t e = pos;
  if (e < text_.size() && text_[e] == '-') ++e;
  const std::size_t digits = e;
  while (e < text_.size() && std::string_view("0123456789.eE+-").find(text_[e]) != std::string_view::npos) ++e;
  if (e == digits) return std::unexpected(error("expected value"));
  pos = e;
  return {};
}

std::expected<MarkerKind, std::string> marker_variant_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return MarkerKind(i);
  }
  return std::unexpected(fmt::format(
      "unknown variant `{}`, expected one of `Circle`, `Square`, `Triangle`, `Diamond`, `Star`, `Char`", name));
}

std::expected<std::string_view, std::string> deserialize_glyph_font(JsonCursor& cur) {
  cur.skip_ws();
  if (cur.at_end()) return std::unexpected(cur.error("EOF while parsing a value"));
  if (cur.peek() == 'n') {
    const std::string_view rest = cur.text().substr(cur.pos);
    if (rest.starts_with("null")) {
      cur.pos += 4;
      return std::string_view();
    }
    if (std::string_view("null").starts_with(rest)) {
      cur.pos = cur.text().size();
      return std::unexpected(cur.error("EOF while parsing a value"));
    }
    return std::unexpected(cur.error("expected ident"));
  }
  if (cur.peek() == '"') {
    auto s = cur.read_string();
    if (!s) return std::unexpected(s.error());
    if (!map::symbology::clean_font_name(*s)) return std::string_view();
    return map::symbology::intern_font_name(*s);
  }
  // Numbers, booleans, arrays and objects are read whole and give the default font.
  if (auto r = cur.skip_value(); !r) return std::unexpected(r.error());
  return std::string_view();
}

std::expected<MarkerShape, std::string> deserialize_marker_shape(JsonCursor& cur) {
  cur.skip_ws();
  if (cur.at_end()) return std::unexpected(cur.error("EOF while parsing a value"));
  if (cur.peek() == '"') {
    auto name = cur.read_string();
    if (!name) return std::unexpected(name.error());
    auto kind = marker_variant_from_name(*name);
    if (!kind) return std::unexpected(cur.error(kind.error()));
    if (*kind == MarkerKind::Char) {
      return std::unexpected(cur.error("invalid type: unit variant, expected newtype variant"));
    }
    return MarkerShape{*kind, {}};
  }
  if (cur.peek() != '{') return std::unexpected(cur.error("expected value"));
  if (++cur.depth > kMaxDepth) return std::unexpected(cur.error("recursion limit exceeded"));
  ++cur.pos;
  cur.skip_ws();
  if (cur.at_end()) return std::unexpected(cur.error("EOF while parsing an object"));
  if (cur.peek() != '"') return std::unexpected(cur.error("expected value"));
  auto name = cur.read_string();
  if (!name) return std::unexpected(name.error());
  auto kind = marker_variant_from_name(*name);
  if (!kind) return std::unexpected(cur.error(kind.error()));
  if (auto r = expect_char(cur, ':', "an object"); !r) return std::unexpected(r.error());
  MarkerShape shape{*kind, {}};
  if (*kind == MarkerKind::Char) {
    auto g = read_glyph(cur);
    if (!g) return std::unexpected(g.error());
    shape.glyph = *g;
  } else {
    cur.skip_ws();
    if (cur.at_end()) return std::unexpected(cur.error("EOF while parsing a value"));
    if (cur.text().substr(cur.pos, 4) != "null") {
      const std::string what = describe_value(cur);
      return std::unexpected(cur.error(fmt::format("invalid type: {}, expected unit", what)));
    }
    cur.pos += 4;
  }
  cur.skip_ws();
  if (cur.at_end()) return std::unexpected(cur.error("EOF while parsing an object"));
  if (cur.peek() != '}') return std::unexpected(cur.error("expected value"));
  ++cur.pos;
  --cur.depth;
  return shape;
}

std::expected<MarkerShape, std::string> read_marker_shape(std::string_view json) {
  JsonCursor cur(json);
  auto shape = deserialize_marker_shape(cur);
  if (!shape) return shape;
  cur.skip_ws();
  if (!cur.at_end()) return std::unexpected(cur.error("trailing characters"));
  return shape;
}

std::string write_marker_shape(const MarkerShape& shape) {
  if (shape.kind != MarkerKind::Char) return json_string(kNames[std::size_t(shape.kind)]);
  std::string ch;
  data::utf8::append(ch, shape.glyph.ch);
  std::string out = "{\"Char\":{\"ch\":" + json_string(ch);
  if (!shape.glyph.font.empty()) out += ",\"font\":" + json_string(shape.glyph.font);
  return out + "}}";
}

}  // namespace tolvane::render
