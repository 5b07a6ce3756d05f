// Frames of maps shown in their own projection: features land where the
// projection's formulas put them (worked out here independently of the
// projection library), the antimeridian cut holds on a non-Mercator world,
// and points outside a local projection's area draw nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "map/map.hpp"
#include "render/map/frame.hpp"

namespace map_projection_frame_test {

using namespace tolvane;
using namespace tolvane::render;

constexpr double kR = 6378137.0;
constexpr double kDeg = std::numbers::pi / 180;

data::MultiPolygon box(double x0, double y0, double x1, double y1) {
  return {{{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}}}};
}

// Mollweide on the sphere: 2θ + sin 2θ = π sin φ.
std::pair<double, double> mollweide(double lon, double lat) {
  double phi = lat * kDeg, t = phi;
  for (int i = 0; i < 50; ++i) {
    double f = 2 * t + std::sin(2 * t) - std::numbers::pi * std::sin(phi);
    double d = 2 + 2 * std::cos(2 * t);
    if (d == 0) break;
    t -= f / d;
  }
  return {2 * std::numbers::sqrt2 / std::numbers::pi * kR * lon * kDeg * std::cos(t), std::numbers::sqrt2 * kR * std::sin(t)};
}

struct Fixture {
  map::Map m = map::Map::create("m");
  RenderView view;

  explicit Fixture(std::string projection) {
    m.basemap = map::Basemap::Blank;
    m.projection = map::ProjectionSetting::custom(std::move(projection));
  }

  void add_polygons(std::vector<data::MultiPolygon> polys) {
    data::Dataset d("t", data::GeometryKind::Polygon, {});
    for (auto& p : polys) d.push_feature(p, {});
    uint32_t id = m.allocate_id();
    m.layers.insert(m.layers.begin(), map::Layer::new_for_table(id, std::move(d)));
    m.layers.front().labels.enabled = false;
  }

  RenderedFrame render() {
    auto f = render_map(m, view, false, false, false);
    EXPECT_TRUE(f) << (f ? "" : f.error());
    return std::move(*f);
  }

  // The pixel of a map point in this view (flat, unrotated).
  static std::pair<uint32_t, uint32_t> pixel(const RenderView& v, std::pair<double, double> xy) {
    double px = v.width / 2 + (xy.first - v.center_x) / v.resolution;
    double py = v.height / 2 - (xy.second - v.center_y) / v.resolution;
    return {static_cast<uint32_t>(px), static_cast<uint32_t>(py)};
  }
};

bool painted(const RenderedFrame& f, std::pair<uint32_t, uint32_t> p) {
  auto c = f.canvas.pixmap().pixel(p.first, p.second);
  return !(c.r == 255 && c.g == 255 && c.b == 255);
}

TEST(MapProjectionFrame, PlateCarreePutsLatitudesOnEvenRows) {
  Fixture fx("equirectangular");
  fx.view = {360, 180, 1, 0, 0, kR * kDeg, 0, 0, 0};  // one degree per pixel
  // At 60..70 N plate carrée draws rows 20..30; Web Mercator would put the
  // box above row 5 and leave these rows empty.
  fx.add_polygons({box(10, 60, 20, 70)});
  auto f = fx.render();
  EXPECT_TRUE(painted(f, {195, 25}));
  EXPECT_FALSE(painted(f, {195, 3}));
  EXPECT_FALSE(painted(f, {195, 35}));
}

TEST(MapProjectionFrame, MollweidePlacesShapesByItsFormula) {
  Fixture fx("mollweide");
  fx.view = {400, 200, 1, 0, 0, 2 * std::numbers::sqrt2 * kR / 190, 0, 0, 0};
  fx.add_polygons({box(88, 58, 92, 62), box(-122, -32, -118, -28)});
  auto f = fx.render();
  for (auto [lon, lat] : {std::pair{90.0, 60.0}, std::pair{-120.0, -30.0}}) {
    auto p = Fixture::pixel(fx.view, mollweide(lon, lat));
    EXPECT_TRUE(painted(f, p)) << lon << "," << lat << " at " << p.first << "," << p.second;
    // Where plate carrée (and Web Mercator) would put the same longitude at
    // this row, Mollweide's narrowing leaves the sea.
    auto wrong = Fixture::pixel(fx.view, {mollweide(lon, 0).first, mollweide(lon, lat).second});
    EXPECT_FALSE(painted(f, wrong)) << lon << "," << lat;
  }
}

TEST(MapProjectionFrame, AntimeridianPolygonDrawsOnBothEdgesOfAWorldProjection) {
  Fixture fx("mollweide");
  fx.view = {400, 200, 1, 0, 0, 2 * std::numbers::sqrt2 * kR / 190, 0, 0, 0};
  fx.add_polygons({box(170, -20, 190, 20)});
  auto f = fx.render();
  // The cut ring's edges are straight in map units, so test well inside them.
  EXPECT_TRUE(painted(f, Fixture::pixel(fx.view, mollweide(172, 0))));
  EXPECT_TRUE(painted(f, Fixture::pixel(fx.view, mollweide(-172, 0))));
  // Uncut, the ring would sweep across the whole world between the edges.
  EXPECT_FALSE(painted(f, Fixture::pixel(fx.view, mollweide(0, 0))));
  EXPECT_FALSE(painted(f, Fixture::pixel(fx.view, mollweide(90, 0))));
}

TEST(MapProjectionFrame, LocalTransverseMercatorAndPointsOutsideItsStrip) {
  Fixture fx("EPSG:32633");  // UTM zone 33 north, central meridian 15 E
  // On the central meridian x is the false easting and y the scaled meridian
  // arc: 0.9996 × 1105854.833 m at 10 N.
  auto xy = fx.m.lon_lat_to_map(15, 10);
  ASSERT_TRUE(xy);
  EXPECT_NEAR(xy->first, 500000, 0.01);
  EXPECT_NEAR(xy->second, 0.9996 * 1105854.833, 1);
  EXPECT_FALSE(fx.m.lon_lat_to_map(-60, 10));  // beyond the 30 degree strip

  fx.view = {200, 200, 1, 500000, 0.9996 * 1105854.833, 500, 0, 0, 0};
  fx.add_polygons({box(14.95, 9.95, 15.05, 10.05), box(-61, 9, -59, 11)});
  auto f = fx.render();
  EXPECT_TRUE(painted(f, {100, 100}));
  EXPECT_FALSE(painted(f, {100, 60}));
  EXPECT_FALSE(painted(f, {140, 100}));
}

}  // namespace map_projection_frame_test
