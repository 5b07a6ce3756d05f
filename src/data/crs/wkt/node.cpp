#include "data/crs/wkt/node.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "data/text.hpp"
#include "geom/proj_tokens.hpp"

namespace tolvane::data::crs::wkt {
namespace {

constexpr int kMaxDepth = 32;

bool is_keyword_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void skip_white(WktCursor& c) {
  while (c.pos < c.text.size() && is_white(c.text[c.pos])) ++c.pos;
}

// Bytes to UTF-8 with each invalid sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = b(i);
    size_t len = 0;
    uint32_t min = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      min = 0x10000;
    }
    bool ok = len > 0 && i + len <= s.size();
    uint32_t cp = len ? (c & (0xFF >> (len + 1))) : 0;
    size_t good = 1;
    if (len > 0) {
      for (size_t k = 1; k < len; ++k) {
        if (i + k >= s.size() || (b(i + k) & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
        good = k + 1;
      }
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
      good = 1;
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += std::max<size_t>(good, 1);
    }
  }
  return out;
}

std::optional<double> read_number(std::string_view tok) {
  // Optional sign, digits with an optional point, optional exponent.
  size_t i = 0;
  if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) ++i;
  size_t digits = 0;
  while (i < tok.size() && tok[i] >= '0' && tok[i] <= '9') ++i, ++digits;
  if (i < tok.size() && tok[i] == '.') {
    ++i;
    while (i < tok.size() && tok[i] >= '0' && tok[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E')) {
    ++i;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < tok.size() && tok[i] >= '0' && tok[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != tok.size()) return std::nullopt;
  return geom::proj_tokens::parse_decimal(tok);
}

}  // namespace

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string read_keyword(WktCursor& c) {
  size_t start = c.pos;
  while (c.pos < c.text.size() && is_keyword_char(c.text[c.pos])) ++c.pos;
  return std::string(c.text.substr(start, c.pos - start));
}

std::expected<WktNode, std::string> parse_node(WktCursor& c, int depth) {
  if (depth > kMaxDepth) return std::unexpected(std::string("the coordinate system is nested too deeply"));
  WktNode node;
  node.keyword = read_keyword(c);
  if (node.keyword.empty()) return std::unexpected(std::string("the coordinate system isn't WKT"));
  skip_white(c);
  if (c.pos >= c.text.size() || (c.text[c.pos] != '[' && c.text[c.pos] != '(')) {
    return std::unexpected(fmt::format("expected '[' after {}", node.keyword));
  }
  char close = c.text[c.pos] == '[' ? ']' : ')';
  ++c.pos;
  auto unexpected_text = [&] { return std::unexpected(fmt::format("unexpected text in {}", node.keyword)); };
  while (true) {
    skip_white(c);
    if (c.pos >= c.text.size()) return unexpected_text();
    char ch = c.text[c.pos];
    if (ch == '"') {
      std::string bytes;
      ++c.pos;
      while (true) {
        if (c.pos >= c.text.size()) return std::unexpected(std::string("a quoted name isn't closed"));
        char q = c.text[c.pos++];
        if (q == '"') {
          if (c.pos < c.text.size() && c.text[c.pos] == '"') {
            bytes.push_back('"');
            ++c.pos;
            continue;
          }
          break;
        }
        bytes.push_back(q);
      }
      node.children.push_back(WktValue::make_text(valid_utf8(bytes)));
    } else if (ch == '+' || ch == '-' || ch == '.' || (ch >= '0' && ch <= '9')) {
      size_t start = c.pos;
      while (c.pos < c.text.size()) {
        char d = c.text[c.pos];
        if ((d >= '0' && d <= '9') || d == '+' || d == '-' || d == '.' || d == 'e' || d == 'E') ++c.pos;
        else break;
      }
      std::string_view tok = c.text.substr(start, c.pos - start);
      auto v = read_number(tok);
      if (!v) return std::unexpected(fmt::format("'{}' isn't a number", tok));
      node.children.push_back(WktValue::make_number(*v));
    } else if (is_letter(ch)) {
      size_t start = c.pos;
      std::string word = read_keyword(c);
      skip_white(c);
      if (c.pos < c.text.size() && (c.text[c.pos] == '[' || c.text[c.pos] == '(')) {
        c.pos = start;
        auto inner = parse_node(c, depth + 1);
        if (!inner) return std::unexpected(inner.error());
        node.children.push_back(WktValue::make_node(std::move(*inner)));
      } else {
        node.children.push_back(WktValue::make_word(std::move(word)));
      }
    } else if (ch == close && node.children.empty()) {
      ++c.pos;
      return node;
    } else {
      return unexpected_text();
    }
    skip_white(c);
    if (c.pos < c.text.size() && c.text[c.pos] == ',') {
      ++c.pos;
      continue;
    }
    if (c.pos < c.text.size() && c.text[c.pos] == close) {
      ++c.pos;
      return node;
    }
    return std::unexpected(fmt::format("expected ',' in {}", node.keyword));
  }
}

bool keyword_is(const WktNode& n, std::string_view keyword) { return text::iequals_ascii(n.keyword, keyword); }

const WktNode* child_in(const std::vector<WktValue>& children, std::string_view keyword) {
  for (const auto& v : children) {
    if (v.kind == WktValue::Kind::Node && keyword_is(v.node, keyword)) return &v.node;
  }
  return nullptr;
}

const WktNode* child(const WktNode& node, std::string_view keyword) { return child_in(node.children, keyword); }

std::string name_of(const WktNode& node) {
  if (!node.children.empty() && node.children[0].kind == WktValue::Kind::Text) return node.children[0].text;
  return {};
}

std::optional<double> first_number(const WktNode& node) {
  for (const auto& v : node.children) {
    if (v.kind == WktValue::Kind::Number) return v.number;
  }
  return std::nullopt;
}

std::optional<double> second_number(const WktNode& node) {
  bool seen = false;
  for (const auto& v : node.children) {
    if (v.kind != WktValue::Kind::Number) continue;
    if (seen) return v.number;
    seen = true;
  }
  return std::nullopt;
}

const WktNode* find_unit(const std::vector<WktValue>& children, std::string_view a, std::string_view b) {
  for (const auto& v : children) {
    if (v.kind == WktValue::Kind::Node && (keyword_is(v.node, a) || keyword_is(v.node, b))) return &v.node;
  }
  for (const auto& v : children) {
    if (v.kind != WktValue::Kind::Node || !keyword_is(v.node, "AXIS")) continue;
    for (const auto& w : v.node.children) {
      if (w.kind == WktValue::Kind::Node && (keyword_is(w.node, a) || keyword_is(w.node, b))) return &w.node;
    }
  }
  return nullptr;
}

bool has_west_or_south_axis(const std::vector<WktValue>& children) {
  for (const auto& v : children) {
    if (v.kind != WktValue::Kind::Node || !keyword_is(v.node, "AXIS") || v.node.children.empty()) continue;
    bool west_south = false;
    for (const auto& w : v.node.children) {
      if (w.kind == WktValue::Kind::Word &&
          (text::iequals_ascii(w.text, "south") || text::iequals_ascii(w.text, "west"))) {
        west_south = true;
      }
    }
    if (west_south && !child(v.node, "MERIDIAN")) return true;
  }
  return false;
}

std::optional<uint32_t> authority_code(const WktNode& node) {
  if (node.children.size() < 2) return std::nullopt;
  const WktValue& v = node.children[1];
  if (v.kind == WktValue::Kind::Text) {
    std::string_view s = text::trim(v.text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    uint32_t code = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), code);
    if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
    return code;
  }
  if (v.kind == WktValue::Kind::Number) {
    if (v.number > 0 && v.number <= 4294967295.0 && std::floor(v.number) == v.number) {
      return static_cast<uint32_t>(v.number);
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> epsg_id_code(const std::vector<WktValue>& children) {
  const WktNode* id = child_in(children, "ID");
  if (!id || id->children.empty()) return std::nullopt;
  const WktValue& first = id->children[0];
  if (first.kind != WktValue::Kind::Text || !text::iequals_ascii(first.text, "EPSG")) return std::nullopt;
  return authority_code(*id);
}

std::optional<WktNode> authority_node(const std::vector<WktValue>& children) {
  for (const auto& v : children) {
    if (v.kind == WktValue::Kind::Node && (keyword_is(v.node, "AUTHORITY") || keyword_is(v.node, "ID"))) {
      WktNode out{"AUTHORITY", {}};
      for (size_t i = 0; i < v.node.children.size() && i < 2; ++i) out.children.push_back(v.node.children[i]);
      return out;
    }
  }
  return std::nullopt;
}

std::optional<WktNode> horizontal_part(const std::vector<WktValue>& children) {
  static constexpr std::string_view kHorizontal[] = {"GEOGCS",  "PROJCS",      "GEODCRS",     "GEOGCRS",
                                                     "PROJCRS", "BOUNDCRS",    "GEODETICCRS", "PROJECTEDCRS",
                                                     "GEOGRAPHICCRS"};
  for (const auto& v : children) {
    if (v.kind != WktValue::Kind::Node) continue;
    for (auto k : kHorizontal) {
      if (keyword_is(v.node, k)) return v.node;
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, double>> parameter_pairs(const std::vector<WktValue>& children) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& v : children) {
    if (v.kind != WktValue::Kind::Node || !keyword_is(v.node, "PARAMETER")) continue;
    auto n = first_number(v.node);
    if (!n || !std::isfinite(*n)) continue;
    out.emplace_back(normalize_name(name_of(v.node)), *n);
  }
  return out;
}

std::string normalize_name(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 32));
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else {
      // One underscore per character; a multi-byte character counts once.
      if (c >= 0xC0) {
        while (i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) ++i;
      }
      if (!out.empty() && out.back() != '_') out.push_back('_');
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

std::string shortest_decimal(double v) {
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc{}) return fmt::format("{}", v);
  return std::string(buf, ptr);
}

}  // namespace tolvane::data::crs::wkt
