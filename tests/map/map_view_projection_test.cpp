// The map's own projection behind its view conversions: a map set to a
// projection text converts through it, a text that does not build behaves as
// Web Mercator, and switching keeps the place and the ground size of a pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "map/map.hpp"
#include "map/view_projection.hpp"

namespace map_view_projection_test {

using namespace tolvane;
using namespace tolvane::map;
constexpr double kR = 6378137.0;
constexpr double kDeg = std::numbers::pi / 180;

TEST(MapViewProjection, CustomTextConvertsThroughItsProjection) {
  Map m = Map::create("m");
  m.projection = ProjectionSetting::custom("equirectangular");
  // Plate carrée on the 6378137 m sphere: x = R·λ, y = R·φ.
  auto xy = m.lon_lat_to_map(90, 45);
  ASSERT_TRUE(xy);
  EXPECT_NEAR(xy->first, kR * 90 * kDeg, 1e-3);
  EXPECT_NEAR(xy->second, kR * 45 * kDeg, 1e-3);
  auto ll = m.map_to_lon_lat(kR * -30 * kDeg, kR * 60 * kDeg);
  ASSERT_TRUE(ll);
  EXPECT_NEAR(ll->first, -30, 1e-9);
  EXPECT_NEAR(ll->second, 60, 1e-9);
  // Along the equator a map metre is a ground metre; northwards plate carrée
  // stretches east-west by 1/cos(φ), which the ground scale (the mean over the
  // four neighbours) shows as a factor between cos(φ) and 1.
  EXPECT_NEAR(m.ground_scale_at(0, 0), 1.0, 1e-3);
  double k60 = m.ground_scale_at(0, kR * 60 * kDeg);
  EXPECT_GT(k60, 0.45);
  EXPECT_LT(k60, 1.01);

  auto projected = view::project_geometry(data::Point{90, 45}, cached_projection(m.projection).get());
  const auto& p = std::get<data::Point>(projected);
  EXPECT_NEAR(p.x, kR * 90 * kDeg, 1e-3);
  EXPECT_NEAR(p.y, kR * 45 * kDeg, 1e-3);
}

TEST(MapViewProjection, UnbuildableTextIsWebMercatorAndStaysStored) {
  Map m = Map::create("m");
  m.projection = ProjectionSetting::custom("+proj=nosuchthing");
  EXPECT_EQ(cached_projection(m.projection), nullptr);
  auto xy = m.lon_lat_to_map(90, 45);
  ASSERT_TRUE(xy);
  EXPECT_NEAR(xy->first, kR * 90 * kDeg, 1e-3);
  EXPECT_NEAR(xy->second, kR * std::log(std::tan(std::numbers::pi / 4 + 22.5 * kDeg)), 1e-3);
  EXPECT_EQ(m.projection.text, "+proj=nosuchthing");
}

TEST(MapViewProjection, SwitchingKeepsPlaceAndGroundResolution) {
  Map m = Map::create("m");
  auto start = web_mercator::forward(20, 40);
  m.camera.center = {start.first, start.second};
  m.camera.res = 1000;
  m.bookmarks.push_back({"b", m.camera, ""});
  double ground_res = m.camera.res * web_mercator::ground_factor(start.second);

  m.set_projection(ProjectionSetting::custom("mollweide"));
  auto c = m.center_lon_lat();
  EXPECT_NEAR(c.first, 20, 1e-6);
  EXPECT_NEAR(c.second, 40, 1e-6);
  EXPECT_NEAR(m.camera.res * m.ground_scale_at(m.camera.center[0], m.camera.center[1]), ground_res, 1e-6 * ground_res);
  EXPECT_EQ(m.bookmarks[0].camera, m.camera);

  m.set_projection(ProjectionSetting::web_mercator());
  EXPECT_NEAR(m.camera.center[0], start.first, 1e-3);
  EXPECT_NEAR(m.camera.center[1], start.second, 1e-3);
  EXPECT_NEAR(m.camera.res, 1000, 1e-6);
}

TEST(MapViewProjection, ZoomToBoxFitsTheProjectedBox) {
  Map m = Map::create("m");
  m.projection = ProjectionSetting::custom("equirectangular");
  m.zoom_to_lon_lat_box({-10, -10, 10, 10}, 400, 400);
  // The padded box (6 % each side) is 22.4 degrees across on both axes.
  EXPECT_NEAR(m.camera.center[0], 0, 1e-6);
  EXPECT_NEAR(m.camera.center[1], 0, 1e-6);
  EXPECT_NEAR(m.camera.res, kR * 22.4 * kDeg / 400, 1e-6);
}

}  // namespace map_view_projection_test
