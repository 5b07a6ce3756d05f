// What tools are told of the map's projection: nothing on the globe, "Web
// Mercator" with metres, and projected maps with their own unit turned into
// metres (checked against cs2cs).
#include <gtest/gtest.h>

#include <cmath>

#include "engine/cmd/gp/projection_answer.hpp"
#include "map/projection/setting_text.hpp"

namespace {

namespace gp = tolvane::engine::cmd::gp;
using tolvane::map::ProjectionSetting;

TEST(GpProjectionAnswer, GlobeWebMercatorAndProjectedMaps) {
  EXPECT_FALSE(gp::projection_answer(ProjectionSetting::globe()));

  auto wm = gp::projection_answer(ProjectionSetting::web_mercator());
  ASSERT_TRUE(wm);
  EXPECT_EQ(wm->name, "Web Mercator");
  EXPECT_EQ(wm->unit_scale, 1.0);
  EXPECT_FALSE(wm->projection);
  auto p = gp::answer_lon_lat_to_map(*wm, 2.3522, 48.8566);  // Paris
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->first, 261845.71, 0.01);  // R * lon in radians
  EXPECT_NEAR(p->second, 6250564.35, 0.01);

  // New York Long Island in US survey feet: cs2cs EPSG:4326 EPSG:2263 gives
  // 988212.2372 211939.2786 ftUS for the Empire State Building.
  auto setting = tolvane::map::parse_projection_setting("EPSG:2263");
  ASSERT_TRUE(setting) << setting.error();
  auto ny = gp::projection_answer(*setting);
  ASSERT_TRUE(ny);
  ASSERT_TRUE(ny->projection);
  EXPECT_DOUBLE_EQ(ny->unit_scale, 0.3048006096012192);
  auto esb = gp::answer_lon_lat_to_map(*ny, -73.9857, 40.7484);
  ASSERT_TRUE(esb);
  EXPECT_NEAR(esb->first, 988212.2372 * 0.3048006096012192, 0.01);
  EXPECT_NEAR(esb->second, 211939.2786 * 0.3048006096012192, 0.01);

  // A text that does not build: its own text as the name, Web Mercator, metres.
  auto broken = gp::projection_answer(ProjectionSetting::custom("+proj=nosuch"));
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->name, "+proj=nosuch");
  EXPECT_FALSE(broken->projection);
  EXPECT_EQ(broken->unit_scale, 1.0);
  EXPECT_FALSE(gp::answer_lon_lat_to_map(*broken, NAN, 0));
}

TEST(GpProjectionAnswer, UnitLengths) {
  struct Case {
    const char* text;
    double metres;
  };
  const Case cases[] = {
      {"+proj=tmerc +lon_0=-74 +units=us-ft", 0.3048006096012192},
      {"+proj=tmerc +units=ft", 0.3048},
      {"+proj=tmerc +units=km", 1000},
      {"+proj=tmerc +to_meter=0.201168", 0.201168},
      {"+proj=tmerc +to_meter=-3", 1},
      {"+proj=tmerc +to_meter=abc", 1},
      {"+proj=tmerc +units=furlong", 1},
      {"+proj=robin", 1},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(gp::unit_length_of(c.text), c.metres) << c.text;
}

}  // namespace
