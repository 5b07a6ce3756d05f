#include "data/formats/wkt/read.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "data/text.hpp"

namespace tolvane::data::wkt {
namespace {

constexpr int kMaxDepth = 32;

struct Parser {
  std::string_view s;
  size_t i = 0;
  bool zm = false;

  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool eat(char c) {
    ws();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  std::string word() {
    ws();
    std::string w;
    while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) {
      char c = s[i++];
      w.push_back(c >= 'a' ? static_cast<char>(c - 32) : c);
    }
    return w;
  }
  bool peek_word(std::string_view w) {
    size_t save = i;
    bool yes = word() == w;
    i = save;
    return yes;
  }
  bool number(double& out) {
    ws();
    size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == 'e' || s[i] == 'E' ||
                            ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
      ++i;
    auto v = text::parse_number(s.substr(start, i - start));
    if (!v || !std::isfinite(*v)) return false;
    out = *v;
    return true;
  }
  // x y [z [m]]
  bool point(Point& p) {
    if (!number(p.x) || !number(p.y)) return false;
    for (int extra = 0; extra < 2; ++extra) {
      ws();
      if (i < s.size() && (s[i] == '-' || s[i] == '+' || s[i] == '.' || (s[i] >= '0' && s[i] <= '9'))) {
        double ignored;
        if (!number(ignored)) return false;
        zm = true;
      }
    }
    return true;
  }
  // "(" point {"," point} ")"; a multipoint may wrap each point in parentheses.
  bool points(std::vector<Point>& out, bool allow_wrapped) {
    if (!eat('(')) return false;
    do {
      Point p;
      if (allow_wrapped && eat('(')) {
        if (!point(p) || !eat(')')) return false;
      } else if (!point(p)) {
        return false;
      }
      out.push_back(p);
    } while (eat(','));
    return eat(')');
  }
  bool point_lists(std::vector<std::vector<Point>>& out) {
    if (!eat('(')) return false;
    do {
      out.emplace_back();
      if (peek_word("EMPTY")) {
        word();
        continue;
      }
      if (!points(out.back(), false)) return false;
    } while (eat(','));
    return eat(')');
  }

  // The tagged text after the type name: optional Z/M/ZM, then EMPTY or a body.
  std::expected<std::optional<Geometry>, std::string> geometry(int depth) {
    if (depth > kMaxDepth) return std::unexpected(std::string("WKT nested too deeply"));
    std::string type = word();
    for (std::string_view suffix : {"ZM", "Z", "M"}) {
      if (type.size() > suffix.size() && type.ends_with(suffix)) {
        std::string base = type.substr(0, type.size() - suffix.size());
        if (base == "POINT" || base == "LINESTRING" || base == "POLYGON" || base == "MULTIPOINT" ||
            base == "MULTILINESTRING" || base == "MULTIPOLYGON" || base == "GEOMETRYCOLLECTION") {
          type = base;
          zm = true;
          break;
        }
      }
    }
    if (type.empty()) return std::unexpected(std::string("expected a geometry type"));
    size_t save = i;
    std::string tag = word();
    if (tag == "Z" || tag == "M" || tag == "ZM") {
      zm = true;
    } else {
      i = save;
    }
    if (peek_word("EMPTY")) {
      word();
      return std::optional<Geometry>{};
    }
    auto bad = [&]() { return std::unexpected(std::string("malformed ") + type); };
    if (type == "POINT") {
      Point p;
      if (!eat('(') || !point(p) || !eat(')')) return bad();
      return std::optional<Geometry>{Geometry{p}};
    }
    if (type == "MULTIPOINT") {
      MultiPoint mp;
      if (!points(mp.points, true)) return bad();
      return std::optional<Geometry>{Geometry{std::move(mp)}};
    }
    if (type == "LINESTRING") {
      MultiLineString ml;
      ml.lines.emplace_back();
      if (!points(ml.lines[0], false)) return bad();
      return std::optional<Geometry>{Geometry{std::move(ml)}};
    }
    if (type == "MULTILINESTRING") {
      MultiLineString ml;
      if (!point_lists(ml.lines)) return bad();
      return std::optional<Geometry>{Geometry{std::move(ml)}};
    }
    if (type == "POLYGON") {
      MultiPolygon mp;
      mp.polygons.emplace_back();
      if (!point_lists(mp.polygons[0])) return bad();
      return std::optional<Geometry>{Geometry{std::move(mp)}};
    }
    if (type == "MULTIPOLYGON") {
      MultiPolygon mp;
      if (!eat('(')) return bad();
      do {
        mp.polygons.emplace_back();
        if (peek_word("EMPTY")) {
          word();
          continue;
        }
        if (!point_lists(mp.polygons.back())) return bad();
      } while (eat(','));
      if (!eat(')')) return bad();
      return std::optional<Geometry>{Geometry{std::move(mp)}};
    }
    if (type == "GEOMETRYCOLLECTION") {
      if (!eat('(')) return bad();
      std::vector<Geometry> members;
      do {
        auto g = geometry(depth + 1);
        if (!g) return g;
        if (*g) members.push_back(std::move(**g));
      } while (eat(','));
      if (!eat(')')) return bad();
      if (members.empty()) return std::optional<Geometry>{};
      if (members.size() > 1)
        return std::unexpected(std::string("a GEOMETRYCOLLECTION of several geometries can't be one feature's geometry"));
      return std::optional<Geometry>{std::move(members[0])};
    }
    return std::unexpected("unknown geometry type " + type);
  }
};

}  // namespace

std::expected<WktGeometry, std::string> read_geometry(std::string_view input) {
  std::string_view t = text::trim(input);
  WktGeometry out;
  if (t.size() >= 5 && text::iequals_ascii(t.substr(0, 5), "SRID=")) {
    size_t semi = t.find(';');
    if (semi == std::string_view::npos) return std::unexpected(std::string("SRID without ';'"));
    std::string_view num = text::trim(t.substr(5, semi - 5));
    int64_t srid = 0;
    auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), srid);
    if (num.empty() || ec != std::errc{} || ptr != num.data() + num.size())
      return std::unexpected(std::string("bad SRID"));
    out.srid = srid;
    t.remove_prefix(semi + 1);
  }
  Parser p{t};
  auto g = p.geometry(0);
  if (!g) return std::unexpected(g.error());
  p.ws();
  if (p.i != t.size()) return std::unexpected(std::string("unexpected text after the geometry"));
  out.geometry = std::move(*g);
  out.zm_dropped = p.zm;
  return out;
}

}  // namespace tolvane::data::wkt
