#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"

namespace tolvane::analysis {
namespace {

using data::FieldType;
using data::Value;
using nlohmann::json;

std::string geod(const std::string& args, const std::string& input) {
  std::string cmd = "echo '" + input + "' | GeodSolve " + args + " -p 9 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Longitude of the point 10 km east of (0, 0) along the equator.
constexpr double kTenKmLon = 10000.0 / 6378137.0 * 180.0 / M_PI;

testing::TestProvider layer(data::GeometryKind kind, std::vector<std::optional<data::Geometry>> geoms) {
  data::Dataset ds("Wege", kind, {{"name", FieldType::Text, std::nullopt}, {"distance", FieldType::Double, std::nullopt}});
  for (size_t i = 0; i < geoms.size(); ++i) ds.push_feature(geoms[i], {fmt::format("Weg {}", i + 1), 1.5});
  testing::TestProvider p;
  p.layers["Wege"] = ds;
  return p;
}

std::vector<double> distances(const data::Dataset& out) {
  std::vector<double> d;
  for (const auto& f : out.features()) d.push_back(*f.attrs[3].as_float());
  return d;
}

TEST(PointsAlongLines, OpenLineWithAndWithoutEnd) {
  auto p = layer(data::GeometryKind::Polyline,
                 {data::Geometry(data::MultiLineString{{{{0, 0}, {kTenKmLon, 0}}}})});
  auto r = run("pointsAlongLines", p, {{"input", "Wege"}, {"distance", 3}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  EXPECT_EQ(out.name, "Wege_PointsAlong");
  ASSERT_EQ(out.fields.size(), 5u);
  EXPECT_EQ(out.fields[2].name, "orig_fid");
  EXPECT_EQ(out.fields[3].name, "distance_2");
  EXPECT_EQ(out.fields[4].name, "angle");
  EXPECT_EQ(distances(out), (std::vector<double>{0, 3, 6, 9}));
  // The 6 km point, against GeographicLib's direct problem.
  double lat = 0, lon = 0;
  ASSERT_EQ(std::sscanf(geod("", "0 0 90 6000").c_str(), "%lf %lf", &lat, &lon), 2);
  auto pt = std::get<data::Point>(*out.features()[2].geometry);
  EXPECT_NEAR(pt.x, lon, 1e-9);
  EXPECT_NEAR(pt.y, lat, 1e-9);
  EXPECT_NEAR(*out.features()[2].attrs[4].as_float(), 90.0, 1e-9);
  EXPECT_EQ(out.features()[2].attrs[0], Value("Weg 1"));
  EXPECT_EQ(out.features()[2].attrs[2], Value(int64_t{1}));
  EXPECT_EQ(r->messages[0], "Points Along Lines: 4 points");

  auto with_end = run("pointsAlongLines", p, {{"input", "Wege"}, {"distance", 3}, {"includeEnd", true}});
  ASSERT_TRUE(with_end);
  auto d = distances(with_end->output.dataset);
  ASSERT_EQ(d.size(), 5u);
  EXPECT_NEAR(d[4], 10.0, 1e-6);
  auto exact = run("pointsAlongLines", p, {{"input", "Wege"}, {"distance", 2.5}, {"includeEnd", "true"}});
  ASSERT_TRUE(exact);
  EXPECT_EQ(distances(exact->output.dataset), (std::vector<double>{0, 2.5, 5, 7.5, 10}));
  auto metres = run("pointsAlongLines", p, {{"input", "Wege"}, {"distance", 4000}, {"units", "METERS"}, {"startOffset", "1000"}});
  ASSERT_TRUE(metres);
  EXPECT_EQ(distances(metres->output.dataset), (std::vector<double>{1000, 5000, 9000}));
}

TEST(PointsAlongLines, RingsHolesAndSkips) {
  // A square ring with a hole near Reykjavík; lengths from GeographicLib.
  data::Ring outer = {{-22.0, 64.0}, {-21.8, 64.0}, {-21.8, 64.1}, {-22.0, 64.1}};  // not closed: closing edge walked
  data::Ring hole = {{-21.95, 64.02}, {-21.85, 64.02}, {-21.85, 64.08}, {-21.95, 64.02}};
  auto p = layer(data::GeometryKind::Polygon,
                 {data::Geometry(data::MultiPolygon{{{outer, hole}}}), std::nullopt,
                  data::Geometry(data::MultiPolygon{{{{{-21.0, 64.0}, {-21.0, 64.0}, {-21.0, 64.0}}}}})});
  double total = 0;
  auto edge = [&](data::Point a, data::Point b) {
    double s12 = 0, az1 = 0, az2 = 0;
    std::sscanf(geod("-i", fmt::format("{} {} {} {}", a.y, a.x, b.y, b.x)).c_str(), "%lf %lf %lf", &az1, &az2, &s12);
    return s12;
  };
  double outer_len = 0, hole_len = 0;
  for (size_t i = 0; i < outer.size(); ++i) outer_len += edge(outer[i], outer[(i + 1) % outer.size()]);
  for (size_t i = 0; i + 1 < hole.size(); ++i) hole_len += edge(hole[i], hole[i + 1]);
  total = outer_len + hole_len;
  ASSERT_GT(total, 0);
  auto r = run("pointsAlongLines", p, {{"input", "Wege"}, {"distance", 1}});
  ASSERT_TRUE(r) << r.error();
  // A closed ring of length L gets ceil(L / D) points: none again on its start vertex.
  uint64_t expected = uint64_t(std::ceil(outer_len / 1000)) + uint64_t(std::ceil(hole_len / 1000));
  EXPECT_EQ(r->output.dataset.size(), expected);
  EXPECT_EQ(r->messages, (std::vector<std::string>{
                             fmt::format("Points Along Lines: {} points", expected),
                             "Points Along Lines: 1 feature(s) without geometry skipped",
                             "Points Along Lines: 1 line or polygon feature(s) without measurable segments skipped"}));
  // The hole starts again at 0 after the outer ring.
  auto d = distances(r->output.dataset);
  EXPECT_EQ(d[uint64_t(std::ceil(outer_len / 1000))], 0.0);
}

TEST(PointsAlongLines, AntimeridianRunAndErrors) {
  // Two parts meeting at ±180 from opposite sides make one run.
  data::MultiLineString across{{{{179.95, 10}, {180, 10}}, {{-180, 10}, {-179.95, 10}}}};
  auto p = layer(data::GeometryKind::Polyline, {data::Geometry(across)});
  auto r = run("pointsAlongLines", p, {{"input", "Wege"}, {"distance", 2}});
  ASSERT_TRUE(r) << r.error();
  auto d = distances(r->output.dataset);
  // About 10.96 km at latitude 10: 0, 2, … 10 in one sequence.
  EXPECT_EQ(d, (std::vector<double>{0, 2, 4, 6, 8, 10}));
  for (const auto& f : r->output.dataset.features()) EXPECT_LE(std::fabs(std::get<data::Point>(*f.geometry).x), 180);

  auto err = [&](json params) {
    params["input"] = "Wege";
    auto x = run("pointsAlongLines", p, params);
    return x ? std::string("no error") : x.error();
  };
  for (json bad : {json(0), json(-1), json("abc"), json(true)})
    EXPECT_EQ(err({{"distance", bad}}), "Points Along Lines: Distance must be a number above 0, and not too large") << bad;
  EXPECT_EQ(err({{"distance", 1}, {"startOffset", true}}),
            "Points Along Lines: Start Offset must be a number, 0 or more, and not too large");
  EXPECT_EQ(err({{"distance", 1}, {"startOffset", "  "}}), "no error");
  EXPECT_EQ(err({{"distance", 1}, {"units", "metre"}}),
            "Points Along Lines: 'Units' must be one of Kilometers, Meters, Miles, Feet (not \"metre\")");
  auto pts = layer(data::GeometryKind::Point, {data::Geometry(data::Point{1, 2})});
  EXPECT_EQ(run("pointsAlongLines", pts, {{"input", "Wege"}}).error(), "Points Along Lines needs a line or polygon layer");
  // A millimetre spacing over 11 km is refused before anything is built.
  auto huge = err({{"distance", 1e-9}, {"units", "Meters"}});
  EXPECT_EQ(huge.substr(0, 26), "Points Along Lines: up to ");
  EXPECT_NE(huge.find("more than the 4 GiB it may use: use a larger distance, or select fewer features"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::analysis
