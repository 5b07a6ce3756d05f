// The view sample grid of reprojected picture requests and its bounds filter.
#include <gtest/gtest.h>

#include <cmath>

#include "data/crs/crs.hpp"
#include "data/crs/projection.hpp"
#include "map/view_sample_grid.hpp"

namespace tolvane::map::url_template {
namespace {

TEST(ViewSampleGrid, CornersOrderAndEmptyGrids) {
  auto identity = data::crs::Projection::identity();
  // Central Europe in Web Mercator metres.
  const double x0 = 556597.45, y0 = 5621521.49, x1 = 1669792.36, y1 = 7361866.11;
  auto all = sample_view_grid(x0, y0, x1, y1, identity, [](double, double) { return true; });
  ASSERT_EQ(all.samples.size(), 289u);
  for (const auto& s : all.samples) ASSERT_TRUE(s);
  // The first sample is (min x, max y) in lon/lat: 5°E, and the latitude of y1 by the spherical inverse.
  const double lat1 = (2 * std::atan(std::exp(y1 / 6378137)) - M_PI / 2) * 180 / M_PI;
  EXPECT_NEAR(all.samples[0]->first, 5.0, 1e-6);
  EXPECT_NEAR(all.samples[0]->second, lat1, 1e-12);
  EXPECT_NEAR(all.samples[16]->first, 15.0, 1e-6);  // top right
  EXPECT_EQ(all.samples[272]->first, all.samples[0]->first);  // bottom left
  EXPECT_EQ(all.min, *all.samples[272]);
  EXPECT_EQ(all.max, *all.samples[16]);

  auto none = sample_view_grid(x0, y0, x1, y1, identity, [](double lon, double lat) {
    return near_source_bounds(std::array<double, 4>{-80, 30, -70, 40}, lon, lat);
  });
  for (const auto& s : none.samples) EXPECT_FALSE(s);
  EXPECT_EQ(none.min.first, 1.7976931348623157e308);
  EXPECT_EQ(none.max.second, -1.7976931348623157e308);
}

TEST(ViewSampleGrid, BoundsMargin) {
  std::optional<std::array<double, 4>> box = std::array<double, 4>{0, 0, 10, 10};
  EXPECT_TRUE(near_source_bounds(box, 10.5, 5));
  EXPECT_FALSE(near_source_bounds(box, 10.52, 5));
  EXPECT_TRUE(near_source_bounds(box, -0.5, -0.5));
  std::optional<std::array<double, 4>> point = std::array<double, 4>{7, 46, 7, 46};
  EXPECT_TRUE(near_source_bounds(point, 7.005, 46));
  EXPECT_FALSE(near_source_bounds(point, 7.02, 46));
  EXPECT_FALSE(near_source_bounds(box, NAN, 5));
  EXPECT_TRUE(near_source_bounds(std::nullopt, NAN, NAN));
}

}  // namespace
}  // namespace tolvane::map::url_template
