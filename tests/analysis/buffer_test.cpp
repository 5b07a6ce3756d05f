#include <geos_c.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "analysis/buffer/buffer_geometry.hpp"
#include "analysis/planar/geos.hpp"
#include "analysis/geo_reference.hpp"
#include "analysis/registry.hpp"
#include "analysis/test_provider.hpp"
#include "geom/geodesic.hpp"

namespace tolvane::analysis {
namespace {

using data::FieldType;
using data::Value;

const data::MultiPolygon& polygons_of(const data::Feature& f) { return std::get<data::MultiPolygon>(*f.geometry); }

TEST(BufferGeometry, PointCircleVerticesLieOnTheGeodesicRadius) {
  auto b = buffer::buffer_geometry(data::Point{10, 50}, 1000, 2'000'000);
  ASSERT_TRUE(b) << b.error();
  ASSERT_TRUE(b->geometry);
  const auto& ring = std::get<data::MultiPolygon>(*b->geometry).polygons.at(0).at(0);
  EXPECT_EQ(ring.size(), 129u);  // 128 segments of pi/64, no refinement needed at this size
  EXPECT_EQ(b->vertices, 129u);
  std::vector<std::array<double, 4>> pairs;
  for (const auto& p : ring) pairs.push_back({10, 50, p.x, p.y});
  auto reference = testing::geodsolve_distances(pairs);
  for (size_t i = 0; i < reference.size(); ++i) EXPECT_NEAR(reference[i], 1000, 1e-3) << i;
  // A 128-gon inscribed in the circle: 64 r^2 sin(2 pi / 128).
  if (auto area = testing::ellipsoid_area(*b->geometry)) {
    EXPECT_NEAR(*area, 64e6 * std::sin(2 * M_PI / 128), 50);
  }
}

TEST(BufferGeometry, DegenerateInputsAndBudgets) {
  EXPECT_FALSE(buffer::buffer_geometry(data::Point{10, 50}, NAN, 100)->geometry);
  EXPECT_FALSE(buffer::buffer_geometry(data::Point{10, 50}, 0, 100)->geometry);
  EXPECT_FALSE(buffer::buffer_geometry(data::Point{10, 50}, -5, 100)->geometry);
  data::Geometry line = data::MultiLineString{{{{10, 50}, {10.1, 50}}}};
  EXPECT_FALSE(buffer::buffer_geometry(line, -100, 100000)->geometry);
  data::Geometry two = data::MultiPoint{{{10, 50}, {11, 50}}};
  auto over = buffer::buffer_geometry(two, 1000, 100);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), buffer::kVertexBudgetError);
  auto exact = buffer::buffer_geometry(data::Point{10, 50}, 1000, 129);
  EXPECT_TRUE(exact && exact->geometry);
}

TEST(BufferGeometry, LongLineInGeodesicPiecesMatchesEllipsoidArea) {
  // About 400 km along the 50th parallel: cut into pieces, each in its own plane.
  data::Geometry line = data::MultiLineString{{{{10, 50}, {15.6, 50}}}};
  auto b = buffer::buffer_geometry(line, 10000, 2'000'000);
  ASSERT_TRUE(b) << b.error();
  ASSERT_TRUE(b->geometry);
  EXPECT_EQ(std::get<data::MultiPolygon>(*b->geometry).polygons.size(), 1u);
  double length = geom::geodesic_distance(10, 50, 15.6, 50);
  double want = 2 * 10000 * length + M_PI * 1e8;
  if (auto area = testing::ellipsoid_area(*b->geometry)) {
    EXPECT_NEAR(*area / want, 1.0, 0.005);
  }
}

TEST(BufferGeometry, CircleNearThePoleClosesAlongTheMeridian) {
  auto b = buffer::buffer_geometry(data::Point{0, 89.9}, 50000, 2'000'000);
  ASSERT_TRUE(b && b->geometry);
  const auto& ring = std::get<data::MultiPolygon>(*b->geometry).polygons.at(0).at(0);
  int at_pole = 0;
  for (const auto& p : ring) {
    EXPECT_LE(std::fabs(p.x), 180.0);
    if (p.y == 90) ++at_pole;
  }
  EXPECT_EQ(at_pole, 2);
  EXPECT_EQ(std::fabs(ring.front().x), 180.0);
}

// Two atolls of the Marshall Islands, about 340 km apart: too wide for one
// local plane, each small enough for its own. GEOS buffers the second ring as
// a closed line with a hole larger than the atoll.
data::MultiPolygon two_atolls() {
  return {{{{{172.0297957703946, 6.054144613006065}, {171.96241295533687, 6.051825244092094},
             {171.9484155622741, 6.067775796695896}, {172.0297957703946, 6.054144613006065}}},
           {{{170.85173586503865, 8.897772465008277}, {170.8447371748335, 8.886501367680157},
             {170.83912193740153, 8.888169635495833}, {170.8385522686593, 8.88837302417053},
             {170.8379012232793, 8.888657828400344}, {170.83741296459763, 8.889064906175996},
             {170.83716883368584, 8.889593957070998}, {170.84131920575243, 8.898586320128693},
             {170.844574420414, 8.900783638823938}, {170.85010827226645, 8.90143466283386},
             {170.85173586503865, 8.897772465008277}}}}};
}

// GEOS's own verdict on a stored multipolygon, in planar degrees.
std::string geos_validity(const data::MultiPolygon& mp) {
  auto g = planar::multipolygon_of(mp.polygons);
  if (GEOSisValid_r(planar::context(), g.get()) == 1) return "valid";
  char* why = GEOSisValidReason_r(planar::context(), g.get());
  std::string out = why ? why : "invalid";
  GEOSFree_r(planar::context(), why);
  return out;
}

TEST(BufferGeometry, RingsAreClosedExactlyAndValid) {
  // A big square (about 660 km) on the geodesic route with a lake shaped like
  // the second atoll: the lake lies within 5 km of its shore and fills up.
  data::Polygon big{{{20, 10}, {26, 10}, {26, 16}, {20, 16}, {20, 10}}};
  data::Ring lake = two_atolls().polygons[1][0];
  for (auto& p : lake) p = {p.x - 170.84 + 23, p.y - 8.89 + 13};
  big.push_back(lake);
  struct Case {
    const char* name;
    data::Geometry g;
    double metres;
  };
  const std::vector<Case> cases{
      {"point", data::Point{10, 50}, 10000},
      {"point in Japan", data::Point{132.1, 33.28}, 10000},
      {"point in Niger", data::Point{0.1, 13.76}, 10000},
      {"point on the antimeridian", data::Point{179.95, -16.5}, 10000},
      {"point near the pole", data::Point{0, 89.9}, 50000},
      {"atolls grown", two_atolls(), 5000},
      {"atolls shrunk", two_atolls(), -200},
      {"square with a lake", data::MultiPolygon{{big}}, 5000},
      {"long line", data::MultiLineString{{{{10, 50}, {15.6, 50}}}}, 10000},
  };
  for (const auto& c : cases) {
    auto b = buffer::buffer_geometry(c.g, c.metres, 2'000'000);
    ASSERT_TRUE(b) << c.name << ": " << b.error();
    ASSERT_TRUE(b->geometry) << c.name;
    const auto& mp = std::get<data::MultiPolygon>(*b->geometry);
    for (const auto& poly : mp.polygons)
      for (const auto& ring : poly) {
        ASSERT_GE(ring.size(), 4u) << c.name;
        EXPECT_TRUE(ring.front().x == ring.back().x && ring.front().y == ring.back().y)
            << c.name << ": ring from " << ring.front().x << " " << ring.front().y << " ends at " << ring.back().x
            << " " << ring.back().y;
      }
    EXPECT_EQ(geos_validity(mp), "valid") << c.name;
    if (std::string(c.name) == "square with a lake") {
      ASSERT_EQ(mp.polygons.size(), 1u);
      EXPECT_EQ(mp.polygons[0].size(), 1u) << "the lake is within 5 km of its shore everywhere";
    }
  }
}

// Areas of each polygon buffered alone by shapely in its own azimuthal
// equidistant plane (GDAL's osr for the projection), summed; none without
// python3-shapely and python3-gdal.
std::optional<double> shapely_buffer_area(const data::MultiPolygon& mp, double metres) {
  auto dir = std::filesystem::temp_directory_path() / ("tolvane_buffer_ref_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  nlohmann::json polys = nlohmann::json::array();
  for (const auto& poly : mp.polygons) {
    nlohmann::json rings = nlohmann::json::array();
    for (const auto& r : poly) {
      nlohmann::json ring = nlohmann::json::array();
      for (const auto& p : r) ring.push_back({p.x, p.y});
      rings.push_back(ring);
    }
    polys.push_back(rings);
  }
  std::ofstream(dir / "in.json") << nlohmann::json{{"type", "MultiPolygon"}, {"coordinates", polys}}.dump();
  std::ofstream(dir / "ref.py") << R"(import json, sys
from osgeo import osr
from shapely.geometry import shape
from shapely.ops import transform
src = shape(json.load(open(sys.argv[1])))
d = float(sys.argv[2])
wgs = osr.SpatialReference()
wgs.ImportFromEPSG(4326)
wgs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
total = 0.0
for p in src.geoms:
    c = p.centroid
    plane = osr.SpatialReference()
    plane.ImportFromProj4('+proj=aeqd +lat_0=%.12f +lon_0=%.12f +ellps=WGS84' % (c.y, c.x))
    t = osr.CoordinateTransformation(wgs, plane)
    def fw(xs, ys):
        out = t.TransformPoints(list(zip(xs, ys)))
        return [q[0] for q in out], [q[1] for q in out]
    b = transform(fw, p).buffer(d, resolution=32)
    total += 0.0 if b.is_empty else b.area
print('%.6f' % total)
)";
  std::string cmd = "/usr/bin/python3 '" + (dir / "ref.py").string() + "' '" + (dir / "in.json").string() + "' " +
                    std::to_string(metres) + " 2>/dev/null";
  std::optional<double> out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    double v = 0;
    if (fscanf(p, "%lf", &v) == 1) out = v;
    pclose(p);
  }
  std::filesystem::remove_all(dir);
  return out;
}

TEST(BufferGeometry, IslandGroupsKeepTheirAreaAgainstShapely) {
  // Each atoll alone, and the group with a lagoon island added: polygons of a
  // group too wide for one plane are buffered as polygons, holes as holes.
  data::MultiPolygon group = two_atolls();
  double dx = 10000 / (111320 * std::cos(7.5 * M_PI / 180)), dy = 10000 / 110600.0;
  group.polygons.push_back({testing::box_ring(171.5 - dx, 7.5 - dy, 171.5 + dx, 7.5 + dy),
                            testing::box_ring(171.5 - dx / 2, 7.5 - dy / 2, 171.5 + dx / 2, 7.5 + dy / 2)});
  for (double metres : {5000.0, 2000.0, -2000.0, -5000.0}) {
    auto b = buffer::buffer_geometry(group, metres, 2'000'000);
    ASSERT_TRUE(b) << b.error();
    auto want = shapely_buffer_area(group, metres);
    if (!want) GTEST_SKIP() << "python3-shapely or python3-gdal not installed";
    if (*want == 0) {
      EXPECT_FALSE(b->geometry) << metres << " m leaves nothing of the atolls";
      continue;
    }
    ASSERT_TRUE(b->geometry) << metres;
    auto got = testing::ellipsoid_area(*b->geometry);
    if (!got) GTEST_SKIP() << "SpatiaLite through ogrinfo not available";
    EXPECT_NEAR(*got / *want, 1.0, 0.003) << metres << " m: " << *got << " m² against " << *want;
  }
}

data::Dataset wells() {
  data::Dataset ds("Brunnen", data::GeometryKind::Point, {{"name", FieldType::Text, std::nullopt}});
  ds.push_feature(data::Geometry(data::Point{13.40, 52.52}), {"Neptunbrunnen"});
  ds.push_feature(std::nullopt, {"verschollen"});
  ds.push_feature(data::Geometry(data::Point{13.41, 52.52}), {"Marienkirche"});
  return ds;
}

TEST(Buffer, MessagesUnitsAndDissolve) {
  testing::TestProvider p;
  p.layers["Brunnen"] = wells();
  auto r = run("buffer", p, {{"input", "Brunnen"}, {"distance", "2.50"}, {"units", "miles"}});
  ASSERT_TRUE(r) << r.error();
  const auto& out = r->output.dataset;
  EXPECT_EQ(out.name, "Brunnen_Buffer");
  EXPECT_EQ(out.geometry_type, data::GeometryKind::Polygon);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.features()[1].attrs[0], Value("Marienkirche"));
  ASSERT_EQ(r->messages.size(), 2u);
  EXPECT_EQ(r->messages[1], "1 of 3 features lack geometry, so they have no buffer");
  const auto& ring = polygons_of(out.features()[0]).polygons[0][0];
  EXPECT_NEAR(geom::geodesic_distance(13.40, 52.52, ring[7].x, ring[7].y), 2.5 * 1609.344, 0.01);

  auto all = run("buffer", p, {{"input", "Brunnen"}, {"distance", 1}, {"dissolve", "All"}});
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->output.dataset.size(), 1u);
  EXPECT_EQ(all->output.dataset.features()[0].attrs, (std::vector<Value>{Value{}}));
  EXPECT_EQ(polygons_of(all->output.dataset.features()[0]).polygons.size(), 1u);  // the circles overlap
  EXPECT_EQ(all->messages[0], "Buffer: 1 features at 1 Kilometers");

  auto zero = run("buffer", p, {{"input", "Brunnen"}, {"distance", 0}});
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->messages.back(), "2 of 3 features made no buffer at 0 Kilometers (nothing left, or no finite coordinates)");
}

TEST(Buffer, NegativeDistanceShrinksPolygonsAndErrors) {
  testing::TestProvider p;
  data::Dataset ds("Felder", data::GeometryKind::Polygon, {});
  // Squares of about 2 km and 0.8 km side near Hannover.
  double dx = 2000 / (111320 * std::cos(52.4 * M_PI / 180)), dy = 2000 / 111262.0;
  ds.push_feature(data::Geometry(data::MultiPolygon{{{testing::box_ring(9.7, 52.4, 9.7 + dx, 52.4 + dy)}}}), {});
  ds.push_feature(data::Geometry(data::MultiPolygon{{{testing::box_ring(9.8, 52.4, 9.8 + dx * 0.4, 52.4 + dy * 0.4)}}}), {});
  p.layers["Felder"] = ds;
  auto r = run("buffer", p, {{"input", "Felder"}, {"distance", -500}, {"units", "Meters"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->output.dataset.size(), 1u);
  auto before = testing::ellipsoid_area(*ds.features()[0].geometry);
  auto after = testing::ellipsoid_area(*r->output.dataset.features()[0].geometry);
  if (before && after) {
    EXPECT_NEAR(*after / *before, 0.25, 0.01);  // 1 km of the 2 km side remains
  }
  EXPECT_EQ(r->messages.back(), "1 of 2 features made no buffer at -500 Meters (nothing left, or no finite coordinates)");

  struct Case {
    nlohmann::json params;
    const char* error;
  };
  for (const auto& c : {Case{{{"input", "Felder"}, {"distance", "abc"}}, "Distance must be a number"},
                        Case{{{"input", "Felder"}, {"distance", 5001}}, "Distance is too large (limit 5000 km)"},
                        Case{{{"input", "Keine"}, {"distance", 1}}, "no layer named 'Keine'"}}) {
    auto e = run("buffer", p, c.params);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), c.error);
  }
  EXPECT_TRUE(run("buffer", p, {{"input", "Felder"}, {"distance", -5000}}));
}

}  // namespace
}  // namespace tolvane::analysis
