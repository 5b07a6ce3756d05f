// Placing a box in degrees in a GeoTIFF's pixel grid: edges followed through
// a projection, the seam of a 0..360 file, levels
// and pixel windows by hand arithmetic.
#include <gtest/gtest.h>

#include "data/crs/crs.hpp"
#include "engine/cmd/layer/cog_box.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

TEST(CogBox, EdgesFollowedThroughUtm) {
  auto p = data::Crs::epsg(32633).projection();
  ASSERT_TRUE(p);
  auto box = trace_box_edges(14, 45, 16, 47, *p, 2.5);
  ASSERT_FALSE(box.empty());
  EXPECT_EQ(box.failed, 0u);
  EXPECT_EQ(box.not_followed, 0u);
  // The box covers the projected corners.
  auto sw = p->forward(14, 45), nw = p->forward(14, 47);
  ASSERT_TRUE(sw && nw);
  EXPECT_LE(box.min_x, std::min(sw->first, nw->first) + 1e-6);
  // The south edge sags towards the central meridian (15°), below its corners.
  EXPECT_NEAR(box.min_y, p->forward(15, 45)->second, 1.0);
  EXPECT_LT(box.min_y, sw->second - 400);
  EXPECT_GT(box.tested, 132u);
  auto geo = data::Crs::wgs84().projection();
  auto flat = trace_box_edges(-10, 20, 10, 30, *geo, 0.25);
  EXPECT_EQ(flat.min_x, -10);
  EXPECT_EQ(flat.max_y, 30);
  EXPECT_EQ(flat.tested, 132u + 128u);  // straight edges: no segment is split
}

TEST(CogBox, LongitudesOntoTheFile) {
  auto r = unwrap_box_longitudes(-20, -10, 0, 360);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::pair<double, double>{340, 350}));
  EXPECT_EQ(unwrap_box_longitudes(-10, 10, 0, 360).error(),
            "the box crosses the file's seam at 0° of longitude: give one box on each side of it");
  EXPECT_EQ(*unwrap_box_longitudes(5, 8, -10, 20), (std::pair<double, double>{5, 8}));
  EXPECT_EQ(*unwrap_box_longitudes(-180, 180, 0, 360), (std::pair<double, double>{0, 360}));
}

TEST(CogBox, LevelsAndWindows) {
  GridHeader h{500000, 5000000, 10, -10, {{10000, 8000}, {5000, 4000}, {2500, 2000}}};
  EXPECT_EQ(level_cell_size(h, 2, false), 40);
  EXPECT_EQ(level_for_cell_size(h, false, 25), 1u);
  EXPECT_EQ(level_for_cell_size(h, false, 40), 2u);
  EXPECT_FALSE(level_for_cell_size(h, false, 5));
  ProjectedBox b{500105, 4990000, 500395, 4999999};
  auto w = level_window(h, 1, b);
  EXPECT_EQ(w.col0, 5u);    // floor(105 / 20)
  EXPECT_EQ(w.col1, 20u);   // ceil(395 / 20)
  EXPECT_EQ(w.row0, 0u);    // floor(-1 / -20)
  EXPECT_EQ(w.row1, 500u);  // ceil(-10000 / -20)
  EXPECT_EQ(window_value_count(h, 1, b, 3), 15u * 500 * 3);
  ProjectedBox outside{400000, 4000000, 400100, 4000100};
  EXPECT_TRUE(level_window(h, 0, outside).empty());
  ProjectedBox all{500000, 4920000, 600000, 5000000};
  EXPECT_EQ(first_level_that_fits(h, 0, all, 1), 1u);   // 80 million cells at level 0
  EXPECT_EQ(first_level_that_fits(h, 0, all, 10), 2u);  // 50 million values at level 2
  EXPECT_FALSE(first_level_that_fits(h, 0, all, 1000));
}

}  // namespace
}  // namespace tolvane::engine::cmd::layer
