// HATCH boundaries: polyline and edge paths joined into rings, the failures that
// drop a whole hatch, and hatches drawn as polygons with holes (checked by hand
// arithmetic and against GDAL's DXF driver).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "data/formats/dxf/model.hpp"
#include "data/formats/dxf/read.hpp"

namespace tolvane::data::dxf {
namespace {

namespace fs = std::filesystem;

struct Rec {
  int code;
  std::string value;
};

// Records own their texts; the views point into this storage.
struct Records {
  std::vector<Rec> owned;
  std::vector<GroupRecord> view() const {
    std::vector<GroupRecord> out;
    for (const auto& r : owned) out.push_back({r.code, r.value});
    return out;
  }
};

std::vector<Rec> line_edge(double x0, double y0, double x1, double y1) {
  return {{72, "1"}, {10, std::to_string(x0)}, {20, std::to_string(y0)}, {11, std::to_string(x1)}, {21, std::to_string(y1)}};
}

Records hatch(std::vector<std::vector<Rec>> parts) {
  Records r{{{8, "0"}, {10, "0"}, {20, "0"}, {30, "2.5"}, {2, "SOLID"}, {70, "1"}, {71, "0"}}};
  for (auto& p : parts) r.owned.insert(r.owned.end(), p.begin(), p.end());
  r.owned.push_back({75, "0"});
  r.owned.push_back({98, "0"});
  return r;
}

std::vector<Rec> concat(std::vector<std::vector<Rec>> parts) {
  std::vector<Rec> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(DxfHatch, EdgePathsJoinIntoClosedRings) {
  // A 10 × 4 rectangle of line edges, once in order and once with its second edge reversed.
  auto in_order = hatch({{{91, "1"}, {92, "1"}, {93, "4"}},
                         concat({line_edge(0, 0, 10, 0), line_edge(10, 0, 10, 4), line_edge(10, 4, 0, 4),
                                 line_edge(0, 4, 0, 0)}),
                         {{97, "0"}}});
  auto reversed = hatch({{{91, "1"}, {92, "1"}, {93, "4"}},
                         concat({line_edge(0, 0, 10, 0), line_edge(10, 4, 10, 0), line_edge(10, 4, 0, 4),
                                 line_edge(0, 4, 0, 0)}),
                         {{97, "0"}}});
  for (const auto* h : {&in_order, &reversed}) {
    auto rings = hatch_rings(h->view());
    ASSERT_TRUE(rings);
    ASSERT_EQ(rings->size(), 1u);
    std::vector<P3> want{{0, 0, 2.5}, {10, 0, 2.5}, {10, 4, 2.5}, {0, 4, 2.5}, {0, 0, 2.5}};
    EXPECT_EQ((*rings)[0], want);
  }
}

TEST(DxfHatch, PolylinePathsAlwaysClose) {
  auto h = hatch({{{91, "1"}, {92, "2"}, {72, "0"}, {73, "0"}, {93, "4"}, {10, "1"}, {20, "1"}, {10, "3"}, {20, "1"},
                   {10, "3"}, {20, "2"}, {10, "1"}, {20, "2"}, {97, "0"}}});
  auto rings = hatch_rings(h.view());
  ASSERT_TRUE(rings);
  ASSERT_EQ((*rings)[0].size(), 5u);
  EXPECT_EQ((*rings)[0].front(), (*rings)[0].back());
  // A bulge of 1 on the first side makes it a half circle of 36 segments.
  auto bulged = hatch({{{91, "1"}, {92, "2"}, {72, "1"}, {93, "3"}, {10, "0"}, {20, "0"}, {42, "1"}, {10, "2"},
                        {20, "0"}, {10, "1"}, {20, "3"}}});
  rings = hatch_rings(bulged.view());
  ASSERT_TRUE(rings);
  EXPECT_EQ((*rings)[0].size(), 1u + 36u + 2u);
}

TEST(DxfHatch, ClockwiseArcEdgeRunsOverTheMirroredAngles) {
  // 0°..90° clockwise is drawn over 270°..360°: it starts at (0, -1) and ends at (1, 0).
  auto h = hatch({{{91, "1"}, {92, "1"}, {93, "1"}, {72, "2"}, {10, "0"}, {20, "0"}, {40, "1"}, {50, "0"}, {51, "90"},
                   {73, "0"}}});
  auto rings = hatch_rings(h.view());
  ASSERT_TRUE(rings);
  const auto& r = (*rings)[0];
  ASSERT_EQ(r.size(), 19u);
  EXPECT_NEAR(r.front()[0], 0, 1e-12);
  EXPECT_NEAR(r.front()[1], -1, 1e-12);
  EXPECT_NEAR(r.back()[0], 1, 1e-12);
  EXPECT_NEAR(r.back()[1], 0, 1e-12);
  // After a line ending at (1, 0) the same arc is walked backwards.
  auto joined = hatch({{{91, "1"}, {92, "1"}, {93, "2"}},
                       line_edge(0, 0, 1, 0),
                       {{72, "2"}, {10, "0"}, {20, "0"}, {40, "1"}, {50, "0"}, {51, "90"}, {73, "0"}}});
  rings = hatch_rings(joined.view());
  ASSERT_TRUE(rings);
  ASSERT_EQ((*rings)[0].size(), 2u + 18u);
  EXPECT_NEAR((*rings)[0].back()[1], -1, 1e-12);
}

TEST(DxfHatch, WholeHatchFailures) {
  struct Case {
    const char* what;
    Records h;
  };
  std::vector<Case> cases{
      {"count says two, one path", hatch({{{91, "2"}, {92, "2"}, {72, "0"}, {93, "3"}, {10, "0"}, {20, "0"}, {10, "1"},
                                           {20, "0"}, {10, "1"}, {20, "1"}}})},
      {"no paths", hatch({{{91, "0"}}})},
      {"no count", hatch({})},
      {"count past the limit", hatch({{{91, "1000001"}}})},
      {"negative vertex count", hatch({{{91, "1"}, {92, "2"}, {72, "0"}, {93, "-1"}}})},
      {"edge type 5", hatch({{{91, "1"}, {92, "1"}, {93, "1"}, {72, "5"}, {10, "0"}, {20, "0"}}})},
      {"arc without its end angle", hatch({{{91, "1"}, {92, "1"}, {93, "1"}, {72, "2"}, {10, "0"}, {20, "0"},
                                             {40, "1"}, {50, "0"}}})},
      {"unreadable vertex", hatch({{{91, "1"}, {92, "2"}, {72, "0"}, {93, "3"}, {10, "0"}, {20, "nan"}}})},
  };
  for (const auto& c : cases) EXPECT_FALSE(hatch_rings(c.h.view())) << c.what;

  // A path of one line edge is too short and dropped; the other path stays.
  auto h = hatch({{{91, "2"}, {92, "1"}, {93, "1"}},
                  line_edge(0, 0, 5, 0),
                  {{92, "2"}, {72, "0"}, {93, "3"}, {10, "0"}, {20, "0"}, {10, "1"}, {20, "0"}, {10, "1"}, {20, "1"}}});
  auto rings = hatch_rings(h.view());
  ASSERT_TRUE(rings);
  EXPECT_EQ(rings->size(), 1u);
  EXPECT_EQ((*rings)[0].size(), 4u);
}

TEST(DxfHatch, EllipseAndSplineEdges) {
  // Half an ellipse (major axis 4 along x, ratio 0.5) from 0° to 180°, closed by a line.
  auto h = hatch({{{91, "1"}, {92, "1"}, {93, "2"}, {72, "3"}, {10, "10"}, {20, "10"}, {11, "4"}, {21, "0"},
                   {40, "0.5"}, {50, "0"}, {51, "180"}, {73, "1"}},
                  line_edge(6, 10, 14, 10)});
  auto rings = hatch_rings(h.view());
  ASSERT_TRUE(rings);
  const auto& r = (*rings)[0];
  ASSERT_EQ(r.size(), 37u + 1u);
  EXPECT_NEAR(r[18][0], 10, 1e-9);
  EXPECT_NEAR(r[18][1], 12, 1e-9);  // the minor axis end at 90°
  // A quadratic Bézier as a spline edge, clamped knots, then a line back.
  auto s = hatch({{{91, "1"}, {92, "1"}, {93, "2"}, {72, "4"}, {94, "2"}, {73, "0"}, {74, "0"}, {95, "6"}, {96, "3"},
                   {40, "0"}, {40, "0"}, {40, "0"}, {40, "1"}, {40, "1"}, {40, "1"},
                   {10, "0"}, {20, "0"}, {10, "1"}, {20, "2"}, {10, "2"}, {20, "0"}},
                  line_edge(2, 0, 0, 0)});
  rings = hatch_rings(s.view());
  ASSERT_TRUE(rings);
  const auto& sr = (*rings)[0];
  ASSERT_EQ(sr.size(), 25u + 1u);  // 8 segments per control point, then the line's far end
  EXPECT_NEAR(sr[12][0], 1, 1e-12);
  EXPECT_NEAR(sr[12][1], 1, 1e-12);  // B(0.5) = 0.25·P0 + 0.5·P1 + 0.25·P2
}

std::string groups(const std::vector<Rec>& g) {
  std::string out;
  for (const auto& r : g) out += std::to_string(r.code) + "\n" + r.value + "\n";
  return out;
}

// A plot with a square courtyard cut out of it and a round pond: the outer ring
// as line edges, the courtyard as a polyline path, the pond as a full circle.
std::string plot_drawing() {
  std::vector<Rec> e{{0, "SECTION"}, {2, "ENTITIES"}, {0, "HATCH"}, {8, "Grünfläche"}, {10, "0"}, {20, "0"}, {30, "0"},
                     {210, "0"}, {220, "0"}, {230, "1"}, {2, "SOLID"}, {70, "1"}, {71, "0"}, {91, "3"}, {92, "1"},
                     {93, "4"}};
  for (const auto& r : concat({line_edge(0, 0, 100, 0), line_edge(100, 0, 100, 60), line_edge(100, 60, 0, 60),
                               line_edge(0, 60, 0, 0)}))
    e.push_back(r);
  for (const auto& r : std::vector<Rec>{{97, "0"},  {92, "2"},  {72, "0"},  {73, "1"},  {93, "4"},  {10, "10"},
                                        {20, "10"}, {10, "30"}, {20, "10"}, {10, "30"}, {20, "30"}, {10, "10"},
                                        {20, "30"}, {97, "0"},  {92, "1"},  {93, "1"},  {72, "2"},  {10, "70"},
                                        {20, "30"}, {40, "10"}, {50, "0"},  {51, "360"}, {73, "1"}, {97, "0"},
                                        {75, "0"},  {76, "1"},  {98, "0"},  {0, "ENDSEC"}, {0, "EOF"}})
    e.push_back(r);
  return groups(e);
}

double ring_area(const Ring& r) {
  double a = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i) a += r[i].x * r[i + 1].y - r[i + 1].x * r[i].y;
  return std::fabs(a) / 2;
}

TEST(DxfHatch, HatchIsAPolygonWithHoles) {
  auto r = read_dxf("plot.dxf", plot_drawing());
  ASSERT_TRUE(r) << r.error().fmt();
  ASSERT_EQ(r->size(), 1u);
  const Dataset& d = (*r)[0].dataset;
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.features()[0].attrs[*d.field_index("entity")].fmt(), "HATCH");
  EXPECT_EQ(d.features()[0].attrs[*d.field_index("layer")].fmt(), "Grünfläche");
  const auto& mp = std::get<MultiPolygon>(*d.features()[0].geometry);
  ASSERT_EQ(mp.polygons.size(), 1u);
  ASSERT_EQ(mp.polygons[0].size(), 3u);
  // 100 × 60 less a 20 × 20 courtyard and a 72-gon of radius 10 (area 36·r²·sin 5°).
  double pond = 36 * 100 * std::sin(5 * std::numbers::pi / 180);
  double area = ring_area(mp.polygons[0][0]) - ring_area(mp.polygons[0][1]) - ring_area(mp.polygons[0][2]);
  EXPECT_NEAR(area, 6000 - 400 - pond, 1e-6);
  for (const auto& note : (*r)[0].notes) EXPECT_EQ(note.find("HATCH"), std::string::npos) << note;
}

TEST(DxfHatch, SameBoundaryAsGdal) {
  if (std::system("command -v ogrinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogrinfo is not installed";
  fs::path path = fs::temp_directory_path() / ("hatch_" + std::to_string(::getpid()) + ".dxf");
  std::ofstream(path, std::ios::binary) << plot_drawing();
  std::string cmd = "ogrinfo -ro -q -dialect SQLite -sql \"SELECT ST_Area(geometry) AS a, ST_NumInteriorRing("
                    "geometry) AS h FROM entities\" '" + path.string() + "' 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  fs::remove(path);
  auto at = out.find("a (Real) = ");
  ASSERT_NE(at, std::string::npos) << out;
  double gdal_area = std::stod(out.substr(at + 11));
  EXPECT_NE(out.find("h (Integer) = 2"), std::string::npos) << out;
  auto r = read_dxf("plot.dxf", plot_drawing());
  ASSERT_TRUE(r);
  const auto& mp = std::get<MultiPolygon>(*(*r)[0].dataset.features()[0].geometry);
  double ours = ring_area(mp.polygons[0][0]) - ring_area(mp.polygons[0][1]) - ring_area(mp.polygons[0][2]);
  // GDAL draws the circle with its own step, so the pond differs by less than a percent of its area.
  EXPECT_NEAR(ours, gdal_area, 3.2);
}

// A polyline path that ends on its first vertex again: the ring closes once,
// as GDAL's DXF driver reads it.
TEST(DxfHatch, PolylinePathEndingOnItsFirstVertexClosesOnce) {
  std::vector<Rec> e{{0, "SECTION"}, {2, "ENTITIES"}, {0, "HATCH"}, {8, "0"}, {10, "0"}, {20, "0"}, {30, "0"},
                     {210, "0"}, {220, "0"}, {230, "1"}, {2, "SOLID"}, {70, "1"}, {71, "0"}, {91, "1"}, {92, "2"},
                     {72, "0"}, {73, "1"}, {93, "5"}, {10, "0"}, {20, "0"}, {10, "10"}, {20, "0"}, {10, "10"},
                     {20, "10"}, {10, "0"}, {20, "10"}, {10, "0"}, {20, "0"}, {97, "0"}, {75, "0"}, {76, "1"},
                     {98, "0"}, {0, "ENDSEC"}, {0, "EOF"}};
  const std::string drawing = groups(e);
  auto r = read_dxf("square.dxf", drawing);
  ASSERT_TRUE(r) << r.error().fmt();
  const auto& mp = std::get<MultiPolygon>(*(*r)[0].dataset.features()[0].geometry);
  const Ring want{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  ASSERT_EQ(mp.polygons.size(), 1u);
  EXPECT_EQ(mp.polygons[0][0], want);

  if (std::system("command -v ogrinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "ogrinfo is not installed";
  fs::path path = fs::temp_directory_path() / ("hatch_closed_" + std::to_string(::getpid()) + ".dxf");
  std::ofstream(path, std::ios::binary) << drawing;
  std::string cmd = "ogrinfo -ro -q -dialect SQLite -sql \"SELECT ST_NPoints(geometry) AS n FROM entities\" '" +
                    path.string() + "' 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  fs::remove(path);
  EXPECT_NE(out.find("n (Integer) = 5"), std::string::npos) << out;
}

}  // namespace
}  // namespace tolvane::data::dxf
