#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

#include "map/map.hpp"
#include "render/map/basemap.hpp"
#include "render/map/frame.hpp"
#include "render/map/globe_backdrop.hpp"
#include "tool_check.hpp"

namespace map_globe_view_test {

using namespace tolvane;
using namespace tolvane::render;

constexpr double kR = 6378137.0;
constexpr double kDeg = 0.017453292519943295;

double merc_x(double lon) { return kR * lon * kDeg; }
double merc_y(double lat) { return kR * std::log(std::tan(M_PI / 4 + lat * kDeg / 2)); }

map::Symbol marker(map::Rgba fill, float size) {
  map::Symbol s;
  s.fill = fill;
  s.stroke = {0, 0, 0, 0};
  s.stroke_width = 0;
  s.size = size;
  s.marker = map::MarkerShape{};
  return s;
}

struct Fixture {
  map::Map m = map::Map::create("m");
  RenderView view{400, 400, 1, 0, 0, 10000, 0, 0, 0};

  explicit Fixture(bool globe) {
    m.basemap = map::Basemap::Blank;
    m.graticule.settings = "off";
    if (globe) m.projection = map::ProjectionSetting::globe();
  }

  void look_at(double lon, double lat, double res) {
    view.center_x = merc_x(lon);
    view.center_y = merc_y(lat);
    view.resolution = res;
  }

  void add(data::GeometryKind kind, std::vector<data::Geometry> geoms, map::Symbol s) {
    data::Dataset d("t", kind, {{"name", data::FieldType::Text, {}}});
    for (auto& g : geoms) d.push_feature(g, {data::Value(std::string("Zürich"))});
    uint32_t id = m.allocate_id();
    m.layers.insert(m.layers.begin(), map::Layer::new_for_table(id, std::move(d)));
    m.layers.front().renderer.v = map::SingleRenderer{s};
    m.layers.front().labels.enabled = false;
  }

  RenderedFrame render() {
    auto f = render_map(m, view, false, false, false);
    EXPECT_TRUE(f) << (f ? "" : f.error());
    return std::move(*f);
  }
};

const Rgba8 kRed{255, 0, 0, 255};

// Red under the sphere's shading, which darkens toward the limb.
bool reddish(Rgba8 p) { return p.r >= 150 && p.g <= 40 && p.b <= 40; }

Rgba8 at(const RenderedFrame& f, double x, double y) {
  return f.canvas.pixmap().pixel(static_cast<uint32_t>(std::floor(x)), static_cast<uint32_t>(std::floor(y)));
}

// Orthographic coordinates on the unit sphere (x east, y north, z toward the
// viewer) of (lon, lat) about (lon0, lat0), from the textbook formulas.
struct Ortho {
  double x, y, z;
};
Ortho ortho(double lon, double lat, double lon0, double lat0) {
  double l = (lon - lon0) * kDeg, p = lat * kDeg, p0 = lat0 * kDeg;
  return {std::cos(p) * std::sin(l), std::cos(p0) * std::sin(p) - std::sin(p0) * std::cos(p) * std::cos(l),
          std::sin(p0) * std::sin(p) + std::cos(p0) * std::cos(p) * std::cos(l)};
}

TEST(GlobeView, PointLandsWhereOrthographicPerspectivePutsIt) {
  Fixture fx(true);
  fx.look_at(10, 45, 10000);
  fx.add(data::GeometryKind::Point, {data::Point{20, 50}}, marker({255, 0, 0, 255}, 8));
  auto f = fx.render();

  // The eye is six radii from the centre, straight above (10, 45); the focal
  // length is five globe radii, and a globe radius is R / (res cos 45) pixels.
  Ortho o = ortho(20, 50, 10, 45);
  // cs2cs agrees with the textbook orthographic formulas.
  auto cs = render::testing::run("echo '20 50' | cs2cs +proj=longlat +R=1 +to +proj=ortho +lat_0=45 +lon_0=10 +R=1 -f %.12f");
  if (cs.status == 0) {
    std::istringstream in(cs.output);
    double x = 0, y = 0;
    in >> x >> y;
    EXPECT_NEAR(x, o.x, 1e-9);
    EXPECT_NEAR(y, o.y, 1e-9);
  }
  double rpx = kR / (10000 * std::cos(45 * kDeg));
  double f_px = 5 * rpx;
  double sx = 200 + f_px * o.x / (6 - o.z), sy = 200 - f_px * o.y / (6 - o.z);
  EXPECT_NEAR(sx, 300.5, 0.5);  // the arithmetic itself, by hand
  EXPECT_TRUE(reddish(at(f, sx, sy)));
  EXPECT_TRUE(reddish(at(f, sx + 2, sy + 2)));
  EXPECT_FALSE(reddish(at(f, sx + 8, sy)));
  EXPECT_FALSE(reddish(at(f, sx, sy - 8)));
  EXPECT_FALSE(reddish(at(f, 200, 200)));
}

TEST(GlobeView, SphereSitsInSpaceAndTheFarSideIsHidden) {
  Fixture fx(true);
  fx.look_at(0, 0, 30000);
  // On the far side of the Earth: never drawn.
  fx.add(data::GeometryKind::Point, {data::Point{180, 0}, data::Point{-170, -10}}, marker({255, 0, 0, 255}, 30));
  auto f = fx.render();
  BasemapColours c = basemap_colours(Basemap::Blank, true);
  Rgba8 sea{c.backdrop.r, c.backdrop.g, c.backdrop.b, 255};
  // Silhouette radius sqrt(5/7) x 6378137 / 30000 = 179.7 pixels.
  EXPECT_EQ(at(f, 200, 200), sea);
  // The shading darkens the sea toward the limb, and space lies beyond it.
  Rgba8 limb = at(f, 200, 200 + 170);
  EXPECT_LT(limb.r, sea.r);
  EXPECT_GT(limb.r, sea.r - 90);
  EXPECT_NE(at(f, 200, 395), at(f, 200, 200));
  EXPECT_NE(at(f, 395, 200), at(f, 200, 200));
  size_t red = 0;
  const auto& px = f.canvas.pixmap();
  for (uint32_t y = 0; y < px.height(); ++y)
    for (uint32_t x = 0; x < px.width(); ++x) red += reddish(px.pixel(x, y));
  EXPECT_EQ(red, 0u);
}

TEST(GlobeView, PitchedAndTurnedGlobeKeepsItsCentreInTheMiddle) {
  Fixture fx(true);
  fx.look_at(-74, 40.7, 2000);
  fx.view.pitch = 40;
  fx.view.bearing = 30;
  fx.add(data::GeometryKind::Point, {data::Point{-74, 40.7}}, marker({255, 0, 0, 255}, 8));
  auto f = fx.render();
  EXPECT_TRUE(reddish(at(f, 200, 200)));
  EXPECT_FALSE(reddish(at(f, 212, 200)));
}

TEST(GlobeView, PolygonCutAtTheHorizonIsClosedAlongTheLimb) {
  Fixture fx(true);
  fx.look_at(0, 0, 30000);
  data::MultiPolygon band{{{{{30, -40}, {150, -40}, {150, 40}, {30, 40}, {30, -40}}}}};
  fx.add(data::GeometryKind::Polygon, {band}, marker({255, 0, 0, 255}, 0));
  auto f = fx.render();
  Ortho o = ortho(60, 0, 0, 0);
  double rpx = kR / 30000, f_px = 5 * rpx;
  EXPECT_TRUE(reddish(at(f, 200 + f_px * o.x / (6 - o.z), 200)));
  // Between the chord of the horizon crossings and the limb: filled only
  // when the ring follows the horizon's edge (limb at 179.7 px).
  EXPECT_TRUE(reddish(at(f, 200 + 176, 200)));
  EXPECT_FALSE(reddish(at(f, 200 + 186, 200)));  // space beyond the limb
  EXPECT_FALSE(reddish(at(f, 200 + f_px * ortho(20, 0, 0, 0).x / (6 - ortho(20, 0, 0, 0).z), 200)));
}

TEST(GlobeView, BackdropIsPaintedOncePerKey) {
  Fixture fx(true);
  fx.look_at(0, 20, 30000);
  fx.render();
  uint64_t before = globe_backdrop_paints();
  fx.look_at(40, 20, 30000);  // only the globe turns
  fx.render();
  EXPECT_EQ(globe_backdrop_paints(), before);
  fx.m.basemap = map::Basemap::Ocean;  // another sea colour
  fx.render();
  EXPECT_EQ(globe_backdrop_paints(), before + 1);
}

TEST(StarField, SizeFollowsThePixelRatioAndPixelsRepeat) {
  const std::pair<float, uint32_t> cases[] = {{1.0f, 512}, {10.0f, 2048}, {0.1f, 128}, {NAN, 512}, {1.5f, 768}};
  for (auto [scale, side] : cases) {
    auto t = star_field(scale);
    ASSERT_TRUE(t) << scale;
    EXPECT_EQ(t->width(), side) << scale;
    EXPECT_EQ(t->height(), side) << scale;
  }
  auto a = star_field(1), b = star_field(1);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::equal(a->data().begin(), a->data().end(), b->data().begin()));
  // Transparent sky with some stars, none of them touching the tile's edge.
  size_t lit = 0, edge = 0;
  for (uint32_t y = 0; y < 512; ++y)
    for (uint32_t x = 0; x < 512; ++x) {
      bool on = a->pixel(x, y).a > 0;
      lit += on;
      if (on && (x == 0 || y == 0 || x == 511 || y == 511)) ++edge;
    }
  EXPECT_GT(lit, 180u);
  EXPECT_LT(lit, 512u * 512u / 20);
  EXPECT_EQ(edge, 0u);
}

TEST(StarField, ShowsAroundTheGlobeOnlyWhenTheFrameAsksForIt) {
  Fixture fx(true);
  fx.look_at(0, 0, 60000);
  auto corner_lit = [&](const RenderedFrame& f) {
    std::set<uint32_t> colours;
    for (uint32_t y = 0; y < 60; ++y)
      for (uint32_t x = 0; x < 60; ++x) {
        Rgba8 p = f.canvas.pixmap().pixel(x, y);
        colours.insert(p.r | p.g << 8 | p.b << 16);
      }
    return colours.size();
  };
  EXPECT_EQ(corner_lit(fx.render()), 1u);  // plain space
  fx.view.frame_option = 1;
  fx.m.view.effects.stars = true;
  EXPECT_GT(corner_lit(fx.render()), 1u);
  fx.m.view.effects.stars = false;
  EXPECT_EQ(corner_lit(fx.render()), 1u);
}

TEST(TiltedView, PointLandsWherePinholeArithmeticPutsIt) {
  Fixture fx(false);
  fx.view = RenderView{400, 300, 1, 0, 0, 500, 0, 60, 0};
  // 40 km north and 20 km east of the centre, near the equator (metres = map units).
  double lon = 20000 / kR / kDeg, lat = std::atan(std::sinh(40000 / kR)) / kDeg;
  fx.add(data::GeometryKind::Point, {data::Point{lon, lat}}, marker({255, 0, 0, 255}, 6));
  auto f = fx.render();
  // Pinhole camera f = 3 half heights from the centre, tilted 60 degrees
  // from straight down: the ground point (gx, gy) in view pixels sits at
  // depth f + gy sin p and height gy cos p in the camera.
  double fo = 3 * 150.0, p = 60 * kDeg, gx = 20000 / 500.0, gy = 40000 / 500.0;
  double depth = fo + gy * std::sin(p);
  double sx = 200 + fo * gx / depth, sy = 150 - fo * gy * std::cos(p) / depth;
  EXPECT_NEAR(sx, 234.66, 0.01);  // 200 + 450 x 40 / 519.28
  EXPECT_NEAR(sy, 115.34, 0.01);
  EXPECT_EQ(at(f, sx, sy), kRed);
  EXPECT_NE(at(f, sx + 7, sy), kRed);
}

TEST(TiltedView, GroundBehindTheEyeIsCutNotFolded) {
  Fixture fx(false);
  fx.view = RenderView{400, 300, 1, 0, 0, 500, 20, 80, 0};
  // A wide band from far behind the eye to just north of the centre.
  data::MultiPolygon band{{{{{-5, -20}, {5, -20}, {5, 0.05}, {-5, 0.05}, {-5, -20}}}}};
  fx.add(data::GeometryKind::Polygon, {band}, marker({255, 0, 0, 255}, 0));
  auto f = fx.render();
  EXPECT_EQ(at(f, 200, 295), kRed);  // the ground at the bottom edge is inside the band
  EXPECT_EQ(at(f, 20, 290), kRed);
  EXPECT_NE(at(f, 200, 40), kRed);  // north of the band, toward the horizon
}

TEST(GlobeView, LabelsAndOddViewsNeverFail) {
  // Labels of points, lines and polygons half round the globe, with views
  // that have nothing sensible in them: every frame is drawn whole.
  Fixture fx(true);
  fx.add(data::GeometryKind::Polyline,
         {data::MultiLineString{{{{-170, 10}, {-90, 20}, {0, 0}, {90, -20}, {170, -10}}}}}, marker({0, 0, 255, 255}, 0));
  fx.add(data::GeometryKind::Polygon, {data::MultiPolygon{{{{{-100, -60}, {100, -60}, {100, 60}, {-100, 60}, {-100, -60}}}}}},
         marker({0, 200, 0, 255}, 0));
  fx.add(data::GeometryKind::Point, {data::Point{0, 0}, data::Point{179.9, 0}, data::Point{0, 89.9}},
         marker({255, 0, 0, 255}, 6));
  for (auto& l : fx.m.layers) l.labels.enabled = true;
  const double views[][5] = {{0, 0, 30000, 0, 0},  {120, 70, 100000, 45, 80}, {-179.99, -89, 0.0001, 180, 85},
                             {0, 0, 160000, 0, 0}, {NAN, 0, 30000, NAN, NAN},  {0, 0, INFINITY, 0, 0}};
  for (const auto& v : views) {
    fx.look_at(v[0], v[1], v[2]);
    fx.view.bearing = v[3];
    fx.view.pitch = v[4];
    auto f = render_map(fx.m, fx.view, false, false, false);
    EXPECT_TRUE(f) << v[0] << " " << v[2];
  }
}

}  // namespace map_globe_view_test
