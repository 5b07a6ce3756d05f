#include "data/formats/wkt/read.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::wkt {
namespace {

constexpr int kMaxDepth = 8;                  // geometry collections inside collections
constexpr uint64_t kMaxCoordinates = 5000000;  // in one text

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_number_char(char c) { return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

// An optional sign, digits with an optional decimal point, an optional exponent.
bool is_decimal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == s.size();
}

std::optional<uint32_t> srid_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

using Result = std::expected<std::optional<Geometry>, std::string>;
using Step = std::expected<void, std::string>;

struct Grammar {
  std::span<const Token> t;
  size_t& i;
  bool& dropped;
  uint64_t coordinates = 0;

  bool at(TokenKind k) const { return i < t.size() && t[i].kind == k; }
  bool at_word(std::string_view w) const { return at(TokenKind::Word) && t[i].word == w; }

  Step open() {
    if (!at(TokenKind::Open)) return std::unexpected(std::string("expected Open"));
    ++i;
    return {};
  }
  Step close() {
    if (!at(TokenKind::Close)) return std::unexpected(std::string("expected Close"));
    ++i;
    return {};
  }

  // "(" item {"," item} ")"
  template <class Item>
  Step list(Item item) {
    if (auto s = open(); !s) return s;
    for (;;) {
      if (auto s = item(); !s) return s;
      if (at(TokenKind::Comma)) {
        ++i;
        continue;
      }
      if (at(TokenKind::Close)) {
        ++i;
        return {};
      }
      return std::unexpected(std::string("expected ',' or ')'"));
    }
  }

  Step coordinate(Point& p) {
    size_t n = 0;
    double v[4] = {};
    while (at(TokenKind::Num)) {
      if (n < 4) v[n] = t[i].num;
      ++n;
      ++i;
    }
    if (n < 2 || n > 4 || !std::isfinite(v[0]) || !std::isfinite(v[1])) {
      return std::unexpected(std::string("a coordinate needs two to four numbers"));
    }
    if (++coordinates > kMaxCoordinates) return std::unexpected(std::string("too many coordinates"));
    if (n > 2) dropped = true;
    p = Point{v[0], v[1]};
    return {};
  }

  Step points(std::vector<Point>& out) {
    return list([&]() -> Step {
      Point p;
      if (auto s = coordinate(p); !s) return s;
      out.push_back(p);
      return {};
    });
  }

  // Rings of a polygon or lines of a multi-line; an EMPTY member adds nothing.
  Step point_lists(std::vector<std::vector<Point>>& out) {
    return list([&]() -> Step {
      if (at_word("EMPTY")) {
        ++i;
        return {};
      }
      std::vector<Point> part;
      if (auto s = points(part); !s) return s;
      out.push_back(std::move(part));
      return {};
    });
  }

  Result geometry(int depth) {
    if (depth > kMaxDepth) return std::unexpected(std::string("geometry collections nested too deep"));
    if (!at(TokenKind::Word)) return std::unexpected(std::string("expected a geometry type"));
    std::string type = t[i++].word;
    for (std::string_view suffix : {"ZM", "Z", "M"}) {
      if (type.size() > suffix.size() && type.ends_with(suffix)) {
        type.erase(type.size() - suffix.size());
        break;
      }
    }
    if (at_word("Z") || at_word("M") || at_word("ZM")) ++i;
    if (at_word("EMPTY")) {
      ++i;
      return std::optional<Geometry>{};
    }
    auto done = [](Step s, Geometry g) -> Result {
      if (!s) return std::unexpected(s.error());
      return std::optional<Geometry>{std::move(g)};
    };
    if (type == "POINT") {
      Point p;
      Step s = open();
      if (s) s = coordinate(p);
      if (s) s = close();
      return done(s, p);
    }
    if (type == "LINESTRING") {
      MultiLineString ml;
      ml.lines.emplace_back();
      Step s = points(ml.lines[0]);
      return done(s, std::move(ml));
    }
    if (type == "POLYGON") {
      MultiPolygon mp;
      mp.polygons.emplace_back();
      Step s = point_lists(mp.polygons[0]);
      return done(s, std::move(mp));
    }
    if (type == "MULTIPOINT") {
      MultiPoint mp;
      Step s = list([&]() -> Step {
        Point p;
        bool wrapped = at(TokenKind::Open);
        if (wrapped) ++i;
        if (auto c = coordinate(p); !c) return c;
        if (wrapped) {
          if (auto c = close(); !c) return c;
        }
        mp.points.push_back(p);
        return {};
      });
      return done(s, std::move(mp));
    }
    if (type == "MULTILINESTRING") {
      MultiLineString ml;
      Step s = point_lists(ml.lines);
      return done(s, std::move(ml));
    }
    if (type == "MULTIPOLYGON") {
      MultiPolygon mp;
      Step s = list([&]() -> Step {
        if (at_word("EMPTY")) {
          ++i;
          return {};
        }
        Polygon polygon;
        if (auto r = point_lists(polygon); !r) return r;
        mp.polygons.push_back(std::move(polygon));
        return {};
      });
      return done(s, std::move(mp));
    }
    if (type == "GEOMETRYCOLLECTION") {
      std::optional<Geometry> first;
      Step s = list([&]() -> Step {
        auto member = geometry(depth + 1);
        if (!member) return std::unexpected(member.error());
        if (!first && *member) first = std::move(*member);
        return {};
      });
      if (!s) return std::unexpected(s.error());
      return first;
    }
    return std::unexpected(fmt::format("'{}' geometries aren't read", type));
  }
};

// The common geometry texts (points, lines, polygons and their multi forms,
// two numbers a coordinate, ASCII spacing) read straight from the text,
// without tokens. Anything else, and every fault, is left to the full reader,
// which then gives the answer or the message; where this one answers, the
// full reader gives the same geometry.
struct FastReader {
  std::string_view s;
  size_t i = 0;
  uint64_t coordinates = 0;

  static bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  void skip() {
    while (i < s.size() && space(s[i])) ++i;
  }
  bool eat(bool open) {
    skip();
    if (i >= s.size()) return false;
    const char c = s[i];
    if (open ? (c == '(' || c == '[') : (c == ')' || c == ']')) {
      ++i;
      return true;
    }
    return false;
  }
  // 0 at ')' (consumed), 1 at ',' (consumed), -1 otherwise.
  int next_or_close() {
    skip();
    if (i >= s.size()) return -1;
    const char c = s[i];
    if (c == ',') {
      ++i;
      return 1;
    }
    if (c == ')' || c == ']') {
      ++i;
      return 0;
    }
    return -1;
  }
  bool number(double& v) {
    const size_t start = i;
    while (i < s.size() && is_number_char(s[i])) ++i;
    std::string_view run = s.substr(start, i - start);
    if (run.empty() || !is_decimal(run)) return false;
    bool negative = run[0] == '-';
    if (run[0] == '+' || run[0] == '-') run.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(run.data(), run.data() + run.size(), v);
    if (ec != std::errc{} || ptr != run.data() + run.size()) return false;
    if (negative) v = -v;
    return true;
  }
  bool coordinate(Point& p) {
    skip();
    if (!number(p.x)) return false;
    if (i >= s.size() || !space(s[i])) return false;
    skip();
    if (!number(p.y)) return false;
    return std::isfinite(p.x) && std::isfinite(p.y) && ++coordinates <= kMaxCoordinates;
  }
  bool points(std::vector<Point>& out) {
    if (!eat(true)) return false;
    for (;;) {
      Point p;
      if (!coordinate(p)) return false;
      out.push_back(p);
      const int k = next_or_close();
      if (k < 0) return false;
      if (k == 0) return true;
    }
  }
  bool point_lists(std::vector<std::vector<Point>>& out) {
    if (!eat(true)) return false;
    for (;;) {
      std::vector<Point> part;
      if (!points(part)) return false;
      out.push_back(std::move(part));
      const int k = next_or_close();
      if (k < 0) return false;
      if (k == 0) return true;
    }
  }
  std::optional<Geometry> geometry() {
    skip();
    const size_t start = i;
    while (i < s.size() && is_letter(s[i])) ++i;
    char type[16] = {};
    if (i - start >= sizeof type) return std::nullopt;
    for (size_t k = start; k < i; ++k) type[k - start] = s[k] >= 'a' ? static_cast<char>(s[k] - 32) : s[k];
    const std::string_view word(type, i - start);
    std::optional<Geometry> out;
    if (word == "POINT") {
      Point p;
      if (!eat(true) || !coordinate(p) || !eat(false)) return std::nullopt;
      out = p;
    } else if (word == "LINESTRING") {
      MultiLineString ml;
      ml.lines.emplace_back();
      if (!points(ml.lines[0])) return std::nullopt;
      out = std::move(ml);
    } else if (word == "POLYGON") {
      MultiPolygon mp;
      mp.polygons.emplace_back();
      if (!point_lists(mp.polygons[0])) return std::nullopt;
      out = std::move(mp);
    } else if (word == "MULTILINESTRING") {
      MultiLineString ml;
      if (!point_lists(ml.lines)) return std::nullopt;
      out = std::move(ml);
    } else if (word == "MULTIPOLYGON") {
      MultiPolygon mp;
      if (!eat(true)) return std::nullopt;
      for (;;) {
        Polygon polygon;
        if (!point_lists(polygon)) return std::nullopt;
        mp.polygons.push_back(std::move(polygon));
        const int k = next_or_close();
        if (k < 0) return std::nullopt;
        if (k == 0) break;
      }
      out = std::move(mp);
    } else {
      return std::nullopt;
    }
    skip();
    if (i != s.size()) return std::nullopt;
    return out;
  }
};

}  // namespace

std::expected<std::vector<Token>, std::string> tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '(' || c == '[') {
      out.push_back({TokenKind::Open, {}, 0});
      ++i;
    } else if (c == ')' || c == ']') {
      out.push_back({TokenKind::Close, {}, 0});
      ++i;
    } else if (c == ',') {
      out.push_back({TokenKind::Comma, {}, 0});
      ++i;
    } else if (is_letter(c)) {
      Token w{TokenKind::Word, {}, 0};
      for (; i < s.size() && is_letter(s[i]); ++i) w.word.push_back(s[i] >= 'a' ? static_cast<char>(s[i] - 32) : s[i]);
      out.push_back(std::move(w));
    } else if (is_digit(c) || c == '+' || c == '-' || c == '.') {
      size_t start = i;
      while (i < s.size() && is_number_char(s[i])) ++i;
      std::string_view run = s.substr(start, i - start);
      auto v = is_decimal(run) ? text::parse_number(run) : std::nullopt;
      if (!v) return std::unexpected(fmt::format("a bad number '{}'", run));
      out.push_back({TokenKind::Num, {}, *v});
    } else {
      auto d = utf8::decode(s, i);
      if (utf8::is_white_space(d.cp)) {
        i += d.len;
        continue;
      }
      return std::unexpected(fmt::format("an unexpected '{}'", s.substr(i, d.len)));
    }
  }
  return out;
}

std::expected<std::optional<Geometry>, std::string> parse_tokens(std::span<const Token> tokens, size_t& cursor,
                                                                 int depth, bool& dropped) {
  Grammar g{tokens, cursor, dropped};
  return g.geometry(depth);
}

std::expected<WktGeometry, std::string> read_geometry(std::string_view input) {
  std::string_view t = text::trim(input);
  WktGeometry out;
  if (t.size() >= 5 && text::iequals_ascii(t.substr(0, 5), "SRID=")) {
    size_t semi = t.find(';');
    if (semi == std::string_view::npos) return std::unexpected(std::string("an SRID= without the ';' before its geometry"));
    out.srid = srid_number(text::trim(t.substr(5, semi - 5)));
    if (!out.srid) return std::unexpected(std::string("a bad SRID"));
    t.remove_prefix(semi + 1);
  }
  if (auto g = FastReader{t}.geometry()) {
    out.geometry = std::move(*g);
    return out;
  }
  auto tokens = tokenize(t);
  if (!tokens) return std::unexpected(tokens.error());
  size_t cursor = 0;
  bool dropped = false;
  auto g = parse_tokens(*tokens, cursor, 0, dropped);
  if (!g) return std::unexpected(g.error());
  if (cursor != tokens->size()) return std::unexpected(std::string("text after the geometry"));
  out.geometry = std::move(*g);
  out.zm_dropped = dropped;
  return out;
}

}  // namespace tolvane::data::wkt
