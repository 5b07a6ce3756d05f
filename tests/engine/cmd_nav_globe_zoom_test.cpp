// Zooming the globe out: its limit is on the ground it shows, so a globe
// looked at near a pole zooms out to the whole hemisphere as one over the
// equator does, and an export shows what the camera holds.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/cmd/share/specs.hpp"
#include "engine/session.hpp"
#include "map/globe_camera.hpp"

namespace cmd_nav_globe_zoom_test {

using namespace tolvane;
using namespace tolvane::engine;
using nlohmann::json;

// The globe's radius in pixels on the session's viewport after going to the
// latitude at a scale and zooming out `steps` times.
double radius_after(double lat, int steps) {
  Session s(Project::create("Untitled"));
  EXPECT_TRUE(s.run("map.projection", {{"type", "globe"}}));
  EXPECT_TRUE(s.run("map.goToXY", {{"lon", 10}, {"lat", lat}}));
  EXPECT_TRUE(s.run("map.setScale", {{"scale", 300000000}}));
  for (int i = 0; i < steps; ++i) EXPECT_TRUE(s.run("map.zoomOut", json::object()));
  const map::Camera& cam = s.active_map().camera;
  // The export's view carries the same resolution as the camera.
  auto v = cmd::share::export_view(s, s.viewport_width * 2, s.viewport_height * 2, std::nullopt);
  EXPECT_NEAR(v.resolution, cam.res * 0.5, cam.res * 1e-12);
  return map::globe_camera(cam, s.viewport_width, s.viewport_height).rpx;
}

TEST(CmdNavGlobeZoom, NearAPoleZoomsOutAsFarAsOnTheEquator) {
  const double half_min_side = 720 / 2.0;
  for (double lat : {0.0, 70.0, 80.0, 85.0, 89.0}) {
    SCOPED_TRACE(lat);
    // Hand arithmetic: at scale 1:300,000,000 a pixel (0.28 mm) covers 84 km
    // of ground, so the globe is 6378.137 / 84 = 75.9 px in radius at any
    // latitude (the limit in Web Mercator units made it 457 px at 85 N).
    EXPECT_NEAR(radius_after(lat, 0), 6378137 / 84000.0, 0.01);
    // One step out would be 168 km a pixel: every latitude stops at the same
    // ground limit of 160 km a pixel, the whole hemisphere well inside the view.
    for (int steps : {1, 5}) {
      double r = radius_after(lat, steps);
      EXPECT_NEAR(r, 6378137 / 160000.0, 1e-6);
      EXPECT_LT(r, half_min_side);
    }
  }
}

}  // namespace cmd_nav_globe_zoom_test
