#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "map/camera.hpp"
#include "map/globe_camera.hpp"
#include "render/map/paint_util.hpp"
#include "render/map/tilted_layers.hpp"

using namespace tolvane;
using namespace tolvane::render;

namespace {

// Pinhole camera f = 3 half heights from the view centre, tilted by p from
// straight down, north up: where ground point (gx, gy) pixels east and north
// of the centre appears.
std::pair<double, double> pinhole(double w, double h, double p_deg, double gx, double gy) {
  double f = 1.5 * h, p = p_deg * M_PI / 180, depth = f + gy * std::sin(p);
  return {w / 2 + f * gx / depth, h / 2 - f * gy * std::cos(p) / depth};
}

}  // namespace

TEST(TiltedLayers, FlatPicturesLandWhereTheGroundIs) {
  RenderView view{400, 300, 1, 5000, -3000, 100, 0, 70, 0};
  auto main = Canvas::create(400, 300);
  ASSERT_TRUE(main);
  main->fill_rect(RectF{0, 0, 400, 300}, solid_paint(map::Rgba{255, 255, 255, 255}), Affine{});
  // Squares around ground points near the eye and far off (ground pixels:
  // east, north, half side); far ones are larger, as the strips there are coarse.
  const std::array<double, 3> spots[] = {{-40, -60, 15}, {30, 20, 15}, {-300, 900, 15}, {500, 2600, 80}};
  int strips = 0;
  draw_through_strips(*main, view, [&](Canvas& c, const RenderView& sv) {
    ++strips;
    EXPECT_EQ(sv.pitch, 0);
    for (auto [gx, gy, half] : spots) {
      double mx = view.center_x + gx * view.resolution, my = view.center_y + gy * view.resolution;
      double x = sv.width / 2 + (mx - sv.center_x) / sv.resolution, y = sv.height / 2 - (my - sv.center_y) / sv.resolution;
      double r = half * view.resolution / sv.resolution;
      c.fill_rect(RectF{static_cast<float>(x - r), static_cast<float>(y - r), static_cast<float>(x + r),
                        static_cast<float>(y + r)},
                  solid_paint(map::Rgba{255, 0, 0, 255}), Affine{});
    }
  });
  EXPECT_GT(strips, 1);
  for (auto [gx, gy, half] : spots) {
    auto [sx, sy] = pinhole(400, 300, 70, gx, gy);
    ASSERT_TRUE(sx >= 0 && sx < 400 && sy >= 0 && sy < 300) << gx << "," << gy;
    Rgba8 p = main->pixmap().pixel(static_cast<uint32_t>(sx), static_cast<uint32_t>(sy));
    EXPECT_GT(p.r, 200) << gx << "," << gy;
    EXPECT_LT(p.g, 120) << gx << "," << gy;
  }
  // Between the spots the white ground shows through: the strips add only what they drew.
  auto [qx, qy] = pinhole(400, 300, 70, 150, 300);
  EXPECT_EQ(main->pixmap().pixel(static_cast<uint32_t>(qx), static_cast<uint32_t>(qy)), (Rgba8{255, 255, 255, 255}));
}

TEST(TiltedLayers, FlatPictureLaidOntoTheGlobe) {
  // Looking at (170 E, 30 N) from straight above, 40 km a pixel: the view
  // reaches across the antimeridian.
  map::Camera cam;
  constexpr double kR = 6378137.0, kDeg = M_PI / 180;
  cam.center = {170 * kDeg * kR, std::log(std::tan(M_PI / 4 + 15 * kDeg)) * kR};
  cam.res = 40000;
  const map::GlobeCamera g = map::globe_camera(cam, 400, 400);
  RenderView view{400, 400, 1, cam.center[0], cam.center[1], cam.res, 0, 0, 0};
  view.globe = &g;
  auto main = Canvas::create(400, 400);
  ASSERT_TRUE(main);
  // Paints red east of 180 degrees (x beyond the seam), blue west of it.
  draw_onto_globe(*main, view, [&](Canvas& c, const RenderView& sv) {
    double seam = sv.width / 2 + (180 * kDeg * kR - sv.center_x) / sv.resolution;
    c.fill_rect(RectF{0, 0, static_cast<float>(seam), static_cast<float>(sv.height)},
                solid_paint(map::Rgba{0, 0, 255, 255}), Affine{});
    c.fill_rect(RectF{static_cast<float>(seam), 0, static_cast<float>(sv.width), static_cast<float>(sv.height)},
                solid_paint(map::Rgba{255, 0, 0, 255}), Affine{});
  });
  auto at = [&](double lon, double lat) {
    auto s = map::globe::lon_lat_to_screen(g, lon, lat);
    EXPECT_TRUE(s);
    return main->pixmap().pixel(static_cast<uint32_t>(s->first), static_cast<uint32_t>(s->second));
  };
  EXPECT_EQ(at(175, 30), (Rgba8{0, 0, 255, 255}));
  EXPECT_EQ(at(-175, 30), (Rgba8{255, 0, 0, 255}));  // east of the seam, across it
  EXPECT_EQ(at(-160, 10), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(main->pixmap().pixel(2, 2).a, 0);  // space stays untouched
}
