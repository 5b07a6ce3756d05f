#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "data/formats/wkt/read.hpp"
#include "data/text.hpp"

namespace tolvane::data::wkt {
namespace {

std::string error_of(std::string_view text) {
  auto r = read_geometry(text);
  return r ? "<ok>" : r.error();
}

TEST(WktGeometryText, FormsSridAndDroppedValues) {
  struct Case {
    std::string_view text;
    std::optional<Geometry> want;
    std::optional<uint32_t> srid;
    bool dropped;
  };
  const Case cases[] = {
      {"POINT (30 10)", Geometry{Point{30, 10}}, {}, false},
      {"  srid=4326;POINT(30 10)\n", Geometry{Point{30, 10}}, 4326, false},
      {"SRID=+4326;POINT(1 2)", Geometry{Point{1, 2}}, 4326, false},
      {"SRID= 4326 ;POINT (1 2)", Geometry{Point{1, 2}}, 4326, false},
      {"SRID=4294967295;POINT(1 2)", Geometry{Point{1, 2}}, 4294967295u, false},
      {"point(1 2)", Geometry{Point{1, 2}}, {}, false},
      {"POINT[1 2]", Geometry{Point{1, 2}}, {}, false},
      {"POINT (1 .5)", Geometry{Point{1, 0.5}}, {}, false},
      {"POINT Z (1 2 3)", Geometry{Point{1, 2}}, {}, true},
      {"POINTZ(1 2 3)", Geometry{Point{1, 2}}, {}, true},
      {"POINT ZM (1 2 3 4)", Geometry{Point{1, 2}}, {}, true},
      {"POINT\u00a0(-1.5e1\u20032E+1)", Geometry{Point{-15, 20}}, {}, false},  // no-break and em spaces
      {"POINT EMPTY", std::nullopt, {}, false},
      {"CIRCULARSTRING EMPTY", std::nullopt, {}, false},
      {"LINESTRING (0 0, 1 1)", Geometry{MultiLineString{{{{0, 0}, {1, 1}}}}}, {}, false},
      {"POLYGON ((0 0, 10 0, 10 10, 0 0), (2 2, 3 2, 3 3, 2 2))",
       Geometry{MultiPolygon{{{{{0, 0}, {10, 0}, {10, 10}, {0, 0}}, {{2, 2}, {3, 2}, {3, 3}, {2, 2}}}}}},
       {},
       false},
      {"MULTIPOINT (1 2, (3 4))", Geometry{MultiPoint{{{1, 2}, {3, 4}}}}, {}, false},
      {"MULTIPOINT [[1 2], [3 4]]", Geometry{MultiPoint{{{1, 2}, {3, 4}}}}, {}, false},
      {"MULTILINESTRING ((0 0, 1 1), EMPTY, (2 2, 3 3))", Geometry{MultiLineString{{{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}}}},
       {}, false},
      {"MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5)))",
       Geometry{MultiPolygon{{{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}, {{{5, 5}, {6, 5}, {6, 6}, {5, 5}}}}}},
       {},
       false},
      // A collection is its first member that isn't empty; the others are dropped.
      {"GEOMETRYCOLLECTION (POINT (1 2), POINT (3 4))", Geometry{Point{1, 2}}, {}, false},
      {"GEOMETRYCOLLECTION (POINT EMPTY, LINESTRING (0 0, 1 1), POINT Z (3 4 5))",
       Geometry{MultiLineString{{{{0, 0}, {1, 1}}}}}, {}, true},
      {"GEOMETRYCOLLECTION (GEOMETRYCOLLECTION EMPTY, GEOMETRYCOLLECTION (POINT (7 8)))", Geometry{Point{7, 8}}, {},
       false},
      {"GEOMETRYCOLLECTION (POINT EMPTY)", std::nullopt, {}, false},
      {"SRID=3857;GEOMETRYCOLLECTION[POINT[1 2],POINT[3 4]]", Geometry{Point{1, 2}}, 3857, false},
  };
  for (const auto& c : cases) {
    auto r = read_geometry(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(r->geometry, c.want) << c.text;
    EXPECT_EQ(r->srid, c.srid) << c.text;
    EXPECT_EQ(r->zm_dropped, c.dropped) << c.text;
  }
}

TEST(WktGeometryText, Errors) {
  std::string deep = "POINT (1 2)";
  for (int i = 0; i < 9; ++i) deep = "GEOMETRYCOLLECTION (" + deep + ")";
  std::string eight = "POINT (1 2)";
  for (int i = 0; i < 8; ++i) eight = "GEOMETRYCOLLECTION (" + eight + ")";
  EXPECT_EQ(error_of(eight), "<ok>");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"SRID=4326 POINT(30 10)", "an SRID= without the ';' before its geometry"},
      {"SRID=;POINT(1 2)", "a bad SRID"},
      {"SRID=-1;POINT(1 2)", "a bad SRID"},
      {"SRID=+;POINT(1 2)", "a bad SRID"},
      {"SRID=4294967296;POINT(1 2)", "a bad SRID"},
      {"SRID=43x;POINT(1 2)", "a bad SRID"},
      {"SRID = 4326 ; POINT (30 10)", "an unexpected '='"},
      {"POINT (1 2) x", "text after the geometry"},
      {"POINT (1 2) ;", "an unexpected ';'"},
      {"POINT (1 2e)", "a bad number '2e'"},
      {"POINT (1 2-3)", "a bad number '2-3'"},
      {"POINT (1 ×2)", "an unexpected '×'"},
      {"", "expected a geometry type"},
      {"(1 2)", "expected a geometry type"},
      {"POINT (1 2 3 4 5)", "a coordinate needs two to four numbers"},
      {"POINT (1)", "a coordinate needs two to four numbers"},
      {"POINT ()", "a coordinate needs two to four numbers"},
      {"POINT (1e999 2)", "a coordinate needs two to four numbers"},
      {"POINT 1 2", "expected Open"},
      {"POINT (1 2", "expected Close"},
      {"POINT (1 2, 3 4)", "expected Close"},
      {"LINESTRING (0 0, 1 1", "expected ',' or ')'"},
      {"LINESTRING (0 0; 1 1)", "an unexpected ';'"},
      {"CIRCULARSTRING (0 0, 1 1, 2 0)", "'CIRCULARSTRING' geometries aren't read"},
      {"not wkt", "'NOT' geometries aren't read"},
      {deep, "geometry collections nested too deep"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(error_of(text), want) << text;
}

// Every text read also by the token grammar gives the same geometry, with the
// same vector capacities (view budgets count capacity), and the same faults.
TEST(WktGeometryText, EveryTextReadsAsTheTokenGrammarReadsIt) {
  std::string long_line = "LINESTRING (";
  for (int k = 0; k < 300; ++k) long_line += fmt::format("{}{} {}", k ? ", " : "", -179.9 + k * 0.37, 84.9 - k * 0.11);
  long_line += ")";
  const std::string texts[] = {
      long_line,
      "POINT(30 10)",
      "point [ -0.000001   +89.99999 ]",
      "LINESTRING(-73.98 40.75,-73.97 40.76)",
      "linestring ( 1e2 2E-2 ,\t3.5 .25 )\r\n",
      "POLYGON ((-10 -10, 10 -10, 10 10, -10 10, -10 -10), (-2 -2, -2 2, 2 2, 2 -2, -2 -2))",
      "MULTILINESTRING ((0 0, 1 1), (2 2, 3 3, 4 4, 5 5, 6 6))",
      "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5), (5.2 5.2, 5.4 5.2, 5.4 5.4, 5.2 5.2)))",
      "LINESTRING (0 0, 1 1, 2 2, 3 3, 4 4)",
      // Left to the token grammar, read or refused there.
      "LINESTRING Z (0 0 1, 1 1 2)",
      "LINESTRING (0 0, 1 1) x",
      "LINESTRING (0 0,, 1 1)",
      "LINESTRING (0 0 1 1 1)",
      "LINESTRING (0\u00a00, 1 1)",
      "LINESTRING (0 0-1, 1 1)",
      "LINESTRING (1e999 0, 1 1)",
      "LINESTRING (0 0, 1 1",
      "LINESTRING(0 0,1 1)(",
      "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), EMPTY)",
      "POLYGON ((0 0, 1 0, 1 1, 0 0)",
      "POINT (1 2)x",
      "POINTZ (1 2 3)",
  };
  auto capacities = [](const Geometry& g) {
    std::vector<size_t> out;
    if (const auto* m = std::get_if<MultiLineString>(&g)) {
      out.push_back(m->lines.capacity());
      for (const auto& l : m->lines) out.push_back(l.capacity());
    } else if (const auto* p = std::get_if<MultiPolygon>(&g)) {
      out.push_back(p->polygons.capacity());
      for (const auto& poly : p->polygons) {
        out.push_back(poly.capacity());
        for (const auto& r : poly) out.push_back(r.capacity());
      }
    }
    return out;
  };
  for (const std::string& text : texts) {
    auto read = read_geometry(text);
    auto tokens = tokenize(text::trim(text));
    std::expected<std::optional<Geometry>, std::string> want = std::unexpected(tokens ? "" : tokens.error());
    bool dropped = false;
    if (tokens) {
      size_t cursor = 0;
      want = parse_tokens(*tokens, cursor, 0, dropped);
      if (want && cursor != tokens->size()) want = std::unexpected(std::string("text after the geometry"));
    }
    ASSERT_EQ(read.has_value(), want.has_value()) << text;
    if (!want) {
      EXPECT_EQ(read.error(), want.error()) << text;
      continue;
    }
    ASSERT_EQ(read->geometry, *want) << text;
    EXPECT_EQ(read->zm_dropped, dropped) << text;
    if (*want) {
      EXPECT_EQ(capacities(*read->geometry), capacities(**want)) << text;
    }
  }
}

}  // namespace
}  // namespace tolvane::data::wkt
