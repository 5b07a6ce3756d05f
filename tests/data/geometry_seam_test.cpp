// Polygons cut at ±180 degrees in the bundled Natural Earth countries: their
// measures and label points read the seam the same way.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "data/formats/geojson/read.hpp"
#include "data/geometry/helpers.hpp"

namespace tolvane::data::geometry {
namespace {

const Dataset& world() {
  static const Dataset ds = [] {
    std::ifstream in(std::filesystem::path(TOLVANE_FIXTURES) / ".." / ".." / "data" / "world" / "countries-110m.geojson",
                     std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto r = geojson::read_text(ss.str(), "countries");
    EXPECT_TRUE(r.has_value());
    return r ? r->dataset : Dataset{};
  }();
  return ds;
}

const MultiPolygon& country(const std::string& name) {
  const Dataset& ds = world();
  auto field = ds.field_index("name");
  for (const auto& f : ds.features()) {
    const auto* text = field ? f.attrs[*field].as_text() : nullptr;
    if (text && *text == name && f.geometry) return std::get<MultiPolygon>(*f.geometry);
  }
  static const MultiPolygon none;
  ADD_FAILURE() << name << " missing";
  return none;
}

// Areas from GeographicLib's Planimeter (geographiclib-tools 2.1.2): each ring
// of the feature fed as "lat lon" lines, the absolute areas of the exteriors
// summed (these countries have no holes). Perimeters likewise.
TEST(GeometrySeam, AreasOfCountriesCutAtTheSeam) {
  struct Case {
    const char* name;
    double area;
    double perimeter;
  } cases[] = {
      {"Fiji", 19284050475.3, 864416.379616},
      {"Russia", 17018580191034.8, 48488318.750826},
      {"Antarctica", 12335992632582.7, 28649803.399312},
  };
  for (const auto& c : cases) {
    const MultiPolygon& g = country(c.name);
    auto area = geodesic_measure(g, MeasureKind::Area);
    auto perimeter = geodesic_measure(g, MeasureKind::Perimeter);
    ASSERT_TRUE(area && perimeter) << c.name;
    EXPECT_NEAR(*area / c.area, 1, 0.001) << c.name;
    EXPECT_NEAR(*perimeter / c.perimeter, 1, 0.001) << c.name;
  }
}

TEST(GeometrySeam, LabelPointsFallInside) {
  struct Case {
    const char* name;
    double min_lon, max_lon, min_lat, max_lat;  // where the country's bulk lies
  } cases[] = {
      {"Russia", 30, 180, 45, 75},
      {"Fiji", 177, 180, -19, -15},
      {"Antarctica", -180, 180, -90, -60},
  };
  for (const auto& c : cases) {
    const MultiPolygon& g = country(c.name);
    auto p = representative_point(g);
    ASSERT_TRUE(p) << c.name;
    EXPECT_GE(p->x, c.min_lon) << c.name;
    EXPECT_LE(p->x, c.max_lon) << c.name;
    EXPECT_GE(p->y, c.min_lat) << c.name;
    EXPECT_LE(p->y, c.max_lat) << c.name;
    // Inside one of its polygons, taken in continuous longitudes.
    bool inside = false;
    for (const auto& poly : g.polygons) {
      Polygon planar = seam_planar_polygon(poly).value_or(poly);
      for (double shift : {-360.0, 0.0, 360.0}) inside = inside || polygon_contains(planar, p->x + shift, p->y);
    }
    EXPECT_TRUE(inside) << c.name << " " << p->x << " " << p->y;
  }
}

TEST(GeometrySeam, PlanarPolygons) {
  // Crossing by a jump and closing along the seam: continuous, no turn.
  const Polygon islands = {{{-180, -16}, {-178, -16}, {-178, -18}, {-180, -18}, {178, -18}, {178, -16}, {180, -16},
                            {-180, -16}}};
  auto p = seam_planar_polygon(islands);
  ASSERT_TRUE(p);
  for (const auto& q : (*p)[0]) EXPECT_TRUE(q.x <= -178 && q.x >= -182) << q.x;
  EXPECT_EQ((*p)[0].front(), (*p)[0].back());

  // Round the South Pole, cut along the seam: closed through the pole.
  const Polygon cap = {{{-180, -70}, {-90, -70}, {0, -70}, {90, -70}, {180, -70}, {-180, -70}}};
  auto c = seam_planar_polygon(cap);
  ASSERT_TRUE(c);
  EXPECT_TRUE(polygon_contains(*c, 0, -80));
  EXPECT_FALSE(polygon_contains(*c, 0, -60));

  // Planar data stay as they are: a whole-world box, continuous longitudes.
  EXPECT_FALSE(seam_planar_polygon({{{-180, -90}, {180, -90}, {180, 90}, {-180, 90}, {-180, -90}}}));
  EXPECT_FALSE(seam_planar_polygon({{{170, 0}, {190, 0}, {190, 10}, {170, 10}, {170, 0}}}));
  EXPECT_FALSE(seam_planar_polygon({{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}));
}

}  // namespace
}  // namespace tolvane::data::geometry
