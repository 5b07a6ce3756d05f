// ASCII DXF reading: group records, entities and their curves, blocks placed
// by INSERTs (arrays, nesting, cycles), texts, limits and the coordinate system.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "data/formats/dxf/model.hpp"
#include "data/formats/dxf/read.hpp"
#include "data/io/import.hpp"
#include "mutate.hpp"

namespace tolvane::data::dxf {
namespace {

// Group code / value pairs written as a drawing's lines.
std::string groups(std::initializer_list<std::pair<int, std::string>> g) {
  std::string out;
  for (const auto& [code, value] : g) out += std::to_string(code) + "\r\n" + value + "\r\n";
  return out;
}

std::string drawing(const std::string& tables, const std::string& blocks, const std::string& entities) {
  return groups({{0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, "AC1015"}, {0, "ENDSEC"}}) +
         groups({{0, "SECTION"}, {2, "TABLES"}}) + tables + groups({{0, "ENDSEC"}}) +
         groups({{0, "SECTION"}, {2, "BLOCKS"}}) + blocks + groups({{0, "ENDSEC"}}) +
         groups({{0, "SECTION"}, {2, "ENTITIES"}}) + entities + groups({{0, "ENDSEC"}, {0, "EOF"}});
}

const Feature& row(const io::ImportedLayer& l, size_t i) { return l.dataset.features()[i]; }
std::string attr(const io::ImportedLayer& l, size_t i, std::string_view field) {
  return row(l, i).attrs[*l.dataset.field_index(field)].fmt();
}

TEST(DxfRead, EntitiesBlocksAndFields) {
  std::string tables = groups({{0, "TABLE"}, {2, "LAYER"}, {0, "LAYER"}, {2, "Wände"}, {62, "-5"}, {6, "DASHED"},
                               {0, "LAYER"}, {2, "Doors"}, {0, "ENDTAB"}});
  std::string blocks =
      groups({{0, "BLOCK"}, {2, "Door"}, {10, "1"}, {20, "1"},
              {0, "LINE"}, {8, "0"}, {62, "0"}, {10, "1"}, {20, "1"}, {11, "2"}, {21, "1"},
              {0, "INSERT"}, {8, "0"}, {2, "DOOR"}, {10, "0"}, {20, "0"},  // inserts itself: counted, not drawn
              {0, "ENDBLK"}});
  std::string entities = groups({
      {0, "POINT"}, {8, "Wände"}, {10, "500000.5"}, {20, "5400000.25"}, {30, "12"},
      {0, "LINE"}, {8, "Doors"}, {6, "BYBLOCK"}, {10, "0"}, {20, "0"}, {11, "10"}, {21, "0"},
      {0, "LWPOLYLINE"}, {8, "Wände"}, {70, "1"}, {10, "0"}, {20, "0"}, {10, "2"}, {20, "0"}, {42, "1"}, {10, "2"}, {20, "2"},
      {0, "ARC"}, {10, "0"}, {20, "0"}, {40, "1"}, {50, "350"}, {51, "10"},
      {0, "CIRCLE"}, {10, "5"}, {20, "5"}, {40, "x"},
      {0, "TEXT"}, {8, "Doors"}, {10, "3"}, {20, "4"}, {40, "2.5"}, {1, "  90%%d  {\\fArial;Nord}  "},
      {0, "MTEXT"}, {10, "1"}, {20, "1"}, {3, "Zeile\\Peins "}, {1, "\\U+00E9t\\U+00E9"},
      {0, "3DFACE"}, {10, "0"}, {20, "0"}, {11, "4"}, {21, "0"}, {12, "4"}, {22, "3"}, {13, "4"}, {23, "3"},
      {0, "INSERT"}, {8, "Doors"}, {62, "3"}, {2, "door"}, {10, "100"}, {20, "200"}, {50, "90"}, {70, "2"}, {44, "10"},
      {0, "MULTILEADER"}, {0, "MULTILEADER"}, {0, "WIPEOUT"},
      {0, "POINT"}, {67, "1"}, {10, "1"}, {20, "1"},
  });
  auto r = read_dxf("C:\\maps\\site.plan.dxf", drawing(tables, blocks, entities));
  ASSERT_TRUE(r) << r.error().fmt();
  ASSERT_EQ(r->size(), 3u);
  const auto& pts = (*r)[0];
  const auto& lines = (*r)[1];
  const auto& polys = (*r)[2];
  EXPECT_EQ(pts.dataset.name, "site.plan points");
  EXPECT_EQ(lines.dataset.name, "site.plan lines");

  // Points: the point, the TEXT and the MTEXT; the paper-space point is left out.
  ASSERT_EQ(pts.dataset.size(), 3u);
  EXPECT_EQ(std::get<Point>(*row(pts, 0).geometry), (Point{500000.5, 5400000.25}));
  EXPECT_EQ(attr(pts, 0, "layer"), "Wände");
  EXPECT_EQ(attr(pts, 0, "color"), "5");  // by layer, from -5
  EXPECT_EQ(attr(pts, 0, "linetype"), "DASHED");
  EXPECT_EQ(attr(pts, 0, "elevation"), "12");
  EXPECT_EQ(attr(pts, 1, "text"), "90\xC2\xB0 Nord");
  EXPECT_EQ(attr(pts, 1, "height"), "2.5");
  EXPECT_EQ(attr(pts, 2, "text"), "Zeile eins \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(attr(pts, 0, "block"), "<Null>");

  // Lines: LINE, closed LWPOLYLINE with a half circle, the 20° arc, two door copies.
  ASSERT_EQ(lines.dataset.size(), 5u);
  const auto& lw = std::get<MultiLineString>(*row(lines, 1).geometry).lines[0];
  // Straight (0,0)->(2,0), half circle (2,0)->(2,2) of 36 segments, closing (2,2)->(0,0).
  ASSERT_EQ(lw.size(), 1u + 1u + 36u + 1u);
  EXPECT_EQ(lw.back(), (Point{0, 0}));
  EXPECT_NEAR(lw[1 + 18].x, 3.0, 1e-12);  // a bulge of 1 turns counter-clockwise: through (3, 1)
  EXPECT_NEAR(lw[1 + 18].y, 1.0, 1e-12);
  const auto& arc = std::get<MultiLineString>(*row(lines, 2).geometry).lines[0];
  ASSERT_EQ(arc.size(), 5u);  // 20° in 4 segments through 0°
  EXPECT_NEAR(arc[0].x, std::cos(350 * M_PI / 180), 1e-12);
  EXPECT_NEAR(arc[2].y, 0.0, 1e-12);
  // The door block: base (1,1), turned 90°, two columns 10 apart along the turned x axis.
  for (size_t i : {3u, 4u}) {
    EXPECT_EQ(attr(lines, i, "layer"), "Doors");  // layer 0 takes the insert's
    EXPECT_EQ(attr(lines, i, "color"), "3");      // by block
    EXPECT_EQ(attr(lines, i, "block"), "door");
  }
  const auto& d0 = std::get<MultiLineString>(*row(lines, 3).geometry).lines[0];
  const auto& d1 = std::get<MultiLineString>(*row(lines, 4).geometry).lines[0];
  EXPECT_NEAR(d0[0].x, 100, 1e-9);
  EXPECT_NEAR(d0[0].y, 200, 1e-9);
  EXPECT_NEAR(d0[1].x, 100, 1e-9);
  EXPECT_NEAR(d0[1].y, 201, 1e-9);
  EXPECT_NEAR(d1[0].x, 100, 1e-9);
  EXPECT_NEAR(d1[0].y, 210, 1e-9);
  EXPECT_EQ(attr(lines, 0, "linetype"), "<Null>");  // BYBLOCK at the top level

  ASSERT_EQ(polys.dataset.size(), 1u);
  EXPECT_EQ(std::get<MultiPolygon>(*row(polys, 0).geometry).polygons[0][0].size(), 4u);  // 13 equal to 12: a triangle

  // Notes on the first layer, in order.
  const std::vector<std::string> expected{
      "a DXF drawing doesn't say its coordinate system (give \"crs\", such as EPSG:2263): coordinates are kept as they are",
      "1 entities of the drawing's layouts (paper space) were left out; add the drawing with \"paperSpace\" to draw them",
      "entities Tarnwick doesn't draw were left out: 2 MULTILEADER, 1 WIPEOUT",
      "3 entities couldn't be read or placed (missing blocks, blocks nested too deep or in a cycle) and were left out"};
  EXPECT_EQ(pts.notes, expected);  // the unreadable circle and the self-insert in each of two copies
  EXPECT_TRUE(lines.notes.empty());
}

TEST(DxfRead, TokensTextsAndCurves) {
  auto t = tokenize(" 0\nSECTION \n  2\nENTITIES\n\n+10\n5\n010\n7\n999\ncomment\n1.0\nx\n");
  ASSERT_EQ(t.items.size(), 1u);
  ASSERT_EQ(t.items[0].records.size(), 4u);
  EXPECT_EQ(t.items[0].records[1].code, 10);
  EXPECT_EQ(t.items[0].records[2].code, 10);
  EXPECT_EQ(t.note, "line 12: '1.0' isn't a DXF group code: the drawing is read up to it");
  EXPECT_EQ(tokenize("0\rSECTION\r").items.size(), 0u);

  EXPECT_EQ(decode_text("%%c50 %%P0.1 100%%% 5% {\\H2.5x;big} a\\~b \\\\ \\{x\\}"), "\xE2\x8C\x80" "50 \xC2\xB1" "0.1 100% 5% big a b \\ {x}");
  EXPECT_EQ(decode_text("\\A1;\\C3;red \\Lline\\l"), "red line");
  EXPECT_EQ(measure_text(2.345), "2.35");
  EXPECT_EQ(measure_text(100), "100");
  EXPECT_EQ(measure_text(0.001), "0");

  // A cubic with clamped knots starts and ends on its control points.
  auto n = nurbs_points(3, {0, 0, 0, 0, 1, 1, 1, 1}, {{0, 0, 0}, {1, 2, 0}, {3, 2, 0}, {4, 0, 0}}, {}, 32);
  ASSERT_TRUE(n);
  ASSERT_EQ(n->size(), 33u);
  EXPECT_EQ(n->back(), (P3{4, 0, 0}));
  EXPECT_NEAR((*n)[16][0], 2.0, 1e-12);  // (P0 + 3P1 + 3P2 + P3) / 8
  EXPECT_NEAR((*n)[16][1], 1.5, 1e-12);
  EXPECT_FALSE(nurbs_points(3, {0, 0, 0, 1, 1, 1, 1}, {{0, 0, 0}, {1, 2, 0}, {3, 2, 0}, {4, 0, 0}}, {}, 32));
  // A mirrored circle (extrusion 0,0,-1) has x negated.
  auto circle = entity_geometry("CIRCLE", {{10, "5"}, {20, "1"}, {40, "1"}, {210, "0"}, {220, "0"}, {230, "-1"}}, {});
  ASSERT_TRUE(circle);
  EXPECT_NEAR(std::get<GeomLine>(circle->g).points[0][0], -6.0, 1e-12);
  EXPECT_EQ(std::get<GeomLine>(circle->g).points.size(), 73u);
}

TEST(DxfRead, CapsFiltersAndCoordinateSystem) {
  // 200 x 200 copies are cut to 10,000.
  std::string blocks = groups({{0, "BLOCK"}, {2, "P"}, {0, "POINT"}, {10, "0"}, {20, "0"}, {0, "ENDBLK"}});
  std::string entities = groups({{0, "INSERT"}, {2, "P"}, {70, "200"}, {71, "200"}, {44, "1"}, {45, "1"},
                                 {0, "LINE"}, {8, "walls"}, {10, "500000"}, {20, "5400000"}, {11, "500100"}, {21, "5400000"}});
  auto r = read_dxf("grid.dxf", drawing("", blocks, entities));
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ((*r)[0].dataset.size(), 10'000u);
  EXPECT_EQ((*r)[0].notes[1], "block arrays were cut short: at most 10000 copies each, 100000 along a nesting path");

  // The layer filter, and UTM zone 32N to longitude/latitude (cs2cs EPSG:32632 EPSG:4326:
  // 500000 5400000 is 9°E 48.7530130°N).
  DxfOptions o;
  o.layer = "WALLS";
  o.crs = Crs::parse("EPSG:32632").value();
  auto walls = read_dxf("grid.dxf", drawing("", blocks, entities), o);
  ASSERT_TRUE(walls) << walls.error().fmt();
  ASSERT_EQ(walls->size(), 1u);
  const auto& line = std::get<MultiLineString>(*(*walls)[0].dataset.features()[0].geometry).lines[0];
  EXPECT_NEAR(line[0].x, 9.0, 1e-9);
  EXPECT_NEAR(line[0].y, 48.7530130, 1e-7);
  o.layer = "roof";
  EXPECT_EQ(read_dxf("grid.dxf", drawing("", blocks, entities), o).error().fmt(), "grid.dxf: nothing drawn on layer 'roof'");

  struct Case {
    std::string bytes, expect;
  } cases[] = {
      {"AutoCAD Binary DXF\r\n\x1a", "unsupported file type: b.dxf: a binary DXF (save it as an ASCII DXF to read it here)"},
      {"AutoCAD Binary DX", "b.dxf: not a DXF drawing"},
      {"", "b.dxf: not a DXF drawing"},
      {"x\ny\n", "b.dxf: not a DXF drawing (line 1: 'x' isn't a DXF group code: the drawing is read up to it)"},
      {groups({{0, "SECTION"}, {2, "HEADER"}, {0, "ENDSEC"}}), "b.dxf: nothing Tarnwick draws"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_dxf("b.dxf", c.bytes).error().fmt(), c.expect);

  // Windows-1252 bytes read as Latin-1; layer listing sorted ignoring case.
  std::string latin = drawing(groups({{0, "LAYER"}, {2, "Walls"}}), groups({{0, "BLOCK"}, {2, "b"}, {0, "POINT"}, {8, "roof"}, {10, "0"}, {20, "0"}, {0, "ENDBLK"}}),
                              groups({{0, "POINT"}, {8, "WALLS"}, {10, "0"}, {20, "0"}, {0, "POINT"}, {8, "T\xFCren"}, {10, "0"}, {20, "0"}}));
  auto names = layer_names("l.dxf", latin);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"roof", "T\xC3\xBCren", "Walls"}));
  auto via_import = io::read_vector_bytes("l.dxf", latin);
  ASSERT_TRUE(via_import) << via_import.error().fmt();
  EXPECT_EQ((*via_import)[0].layer.dataset.size(), 2u);
}

// Damaged copies of a drawing with blocks, curves and texts never crash the reader.
TEST(DxfRead, SurvivesDamagedDrawings) {
  std::string blocks = groups({{0, "BLOCK"}, {2, "B"}, {0, "ARC"}, {10, "0"}, {20, "0"}, {40, "1"}, {0, "INSERT"}, {2, "C"},
                               {70, "3"}, {71, "3"}, {0, "ENDBLK"}, {0, "BLOCK"}, {2, "C"}, {0, "INSERT"}, {2, "B"}, {0, "ENDBLK"}});
  std::string entities = groups({{0, "INSERT"}, {2, "B"}, {70, "4"}, {71, "4"}, {0, "SPLINE"}, {71, "3"}, {40, "0"}, {40, "0"},
                                 {40, "0"}, {40, "0"}, {40, "1"}, {40, "1"}, {40, "1"}, {40, "1"}, {10, "0"}, {20, "0"}, {10, "1"},
                                 {20, "2"}, {10, "3"}, {20, "2"}, {10, "4"}, {20, "0"}, {0, "POLYLINE"}, {70, "64"}, {0, "VERTEX"},
                                 {70, "192"}, {10, "0"}, {20, "0"}, {0, "VERTEX"}, {70, "128"}, {71, "1"}, {72, "-2"}, {73, "9"},
                                 {0, "SEQEND"}, {0, "MTEXT"}, {10, "0"}, {20, "0"}, {1, "\\U+0041%%c{\\fA;b}"}});
  std::string d = drawing("", blocks, entities);
  ASSERT_TRUE(read_dxf("m.dxf", d));
  testing::read_mutations(d, 2000, [](const std::string& s) { (void)read_dxf("m.dxf", s); });
}

}  // namespace
}  // namespace tolvane::data::dxf
