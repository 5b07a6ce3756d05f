// Drawing helpers of the style painter and the elevation code, against hand arithmetic.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "tiles/draw/anchors.hpp"
#include "tiles/draw/elevation.hpp"
#include "tiles/draw/feature_layers.hpp"
#include "tiles/draw/helpers.hpp"

namespace tolvane::tiles::draw {
namespace {

TEST(DrawHelpers, DashesColoursAndClipping) {
  EXPECT_EQ(dash_pattern(std::vector<float>{2, 1, 1}, 3), (std::vector<float>{6, 3, 3, 6, 3, 3}));
  EXPECT_EQ(dash_pattern(std::vector<float>{0, 2}, 0.5f), (std::vector<float>{0.5f, 2}));
  EXPECT_EQ(dash_pattern(std::vector<float>{0.1f, 0.1f}, 1), (std::vector<float>{0.5f, 0.5f}));
  EXPECT_EQ(paint_color({255, 0, 0, 255}, 2)->a, 1);
  EXPECT_EQ(paint_color({255, 0, 0, 255}, -1)->a, 0);
  EXPECT_FALSE(paint_color({255, 0, 0, 255}, NAN));
  EXPECT_FLOAT_EQ(paint_color({0, 51, 0, 128}, 0.5f)->a, 0.5f * 128 / 255);

  PixelRect r{0, 0, 10, 10};
  using Pts = std::vector<PixelPoint>;
  // Along the edge: kept. Out and back in: two pieces.
  EXPECT_EQ(clip_polyline(Pts{{0, 0}, {10, 0}}, r), (std::vector<Pts>{{{0, 0}, {10, 0}}}));
  EXPECT_EQ(clip_polyline(Pts{{5, 5}, {15, 5}, {15, 8}, {5, 8}}, r),
            (std::vector<Pts>{{{5, 5}, {10, 5}}, {{10, 8}, {5, 8}}}));
  EXPECT_TRUE(clip_polyline(Pts{{1, 1}}, r).empty());

  // A ring clipped edge by edge: a square half outside keeps its inside half.
  auto ring = clip_ring({{5, 2}, {15, 2}, {15, 8}, {5, 8}}, r);
  float minx = 99, maxx = -99;
  for (auto p : ring) minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
  EXPECT_EQ(minx, 5);
  EXPECT_EQ(maxx, 10);
  EXPECT_TRUE(clip_ring({{20, 20}, {30, 20}, {30, 30}}, r).empty());
}

TEST(DrawHelpers, LabelAnchors) {
  std::vector<PixelRing> square{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}};
  auto pole = pole_of_inaccessibility(square, 1);
  ASSERT_TRUE(pole);
  EXPECT_NEAR(pole->centre.x, 50, 1);
  EXPECT_NEAR(pole->centre.y, 50, 1);
  EXPECT_NEAR(pole->distance, 50, 1);
  std::vector<PixelRing> with_hole{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {{30, 30}, {70, 30}, {70, 70}, {30, 70}}};
  auto p2 = pole_of_inaccessibility(with_hole, 1);
  ASSERT_TRUE(p2);
  EXPECT_GT(polygon_distance(p2->centre, with_hole), 10);
  EXPECT_FALSE(pole_of_inaccessibility(std::vector<PixelRing>{{{0, 0}, {10, 0}, {20, 0}}}, 1));

  // A right-angle bend: refused at 45 degrees, accepted at 100.
  std::vector<PixelPoint> bend{{0, 0}, {100, 0}, {100, 100}};
  std::vector<float> cum{0, 100, 200};
  const float deg = std::numbers::pi_v<float> / 180;
  EXPECT_FALSE(line_label_anchor(bend, cum, 200, 30, 45 * deg, 100));
  auto ok = line_label_anchor(bend, cum, 200, 30, 100 * deg, 100);
  ASSERT_TRUE(ok);
  EXPECT_FLOAT_EQ(ok->x, 100);
  EXPECT_NEAR(*ok->angle, std::atan2(30.0f, 30.0f), 1e-5);
  // A window that only reaches the bend at its end ignores it.
  EXPECT_TRUE(line_label_anchor(bend, cum, 200, 30, 45 * deg, 70));
  EXPECT_FALSE(line_label_anchor(bend, cum, 200, 30, 45 * deg, 20));  // starts before the line
  EXPECT_FLOAT_EQ(label_width_ems("Wil"), 0.85f + 0.3f + 0.3f);
}

TEST(Elevation, DecodingAndBorders) {
  using style::DemEncoding;
  EXPECT_FLOAT_EQ(dem::decode_elevation(DemEncoding{style::DemMapbox{}}, 1, 134, 160, 255), 0);
  EXPECT_FLOAT_EQ(dem::decode_elevation(DemEncoding{style::DemTerrarium{}}, 128, 0, 0, 255), 0);
  EXPECT_TRUE(std::isnan(dem::decode_elevation(DemEncoding{style::DemTerrarium{}}, 128, 0, 0, 254)));
  EXPECT_FLOAT_EQ(dem::decode_elevation(DemEncoding{style::DemCustom{1, 0, 0, 100}}, 150, 9, 9, 255), 50);

  // Two 2×2 Terrarium tiles side by side; the left one's column 2 is the right one's column 0.
  auto tile = [](uint8_t base) {
    Picture p;
    p.width = p.height = 2;
    for (int i = 0; i < 4; ++i) p.pixels.insert(p.pixels.end(), {128, uint8_t(base + i), 0, 255});
    return std::make_shared<const TileData>(p);
  };
  std::vector<TileEntry> entries(2);
  entries[0].tile = tile(10);
  entries[0].data_bounds = entries[0].cell_bounds = {0, 0, 100, 100};
  entries[1].tile = tile(50);
  entries[1].data_bounds = entries[1].cell_bounds = {100, 0, 200, 100};
  DemEncoding enc{style::DemTerrarium{}};
  dem::SampleContext left{&entries[0], &std::get<Picture>(*entries[0].tile), &enc, 0.02, 0.02, &entries};
  EXPECT_FLOAT_EQ(dem::sample_elevation(left, 1, 0), 11);
  EXPECT_FLOAT_EQ(dem::sample_elevation(left, 2, 1), 52);  // right tile, column 0, row 1
  EXPECT_TRUE(std::isnan(dem::sample_elevation(left, -1, 0)));

  // Grid over both tiles at 50 m a pixel: 4 × 2 pixels, nearest sampling.
  PaintView view{0, 100, 50, 1};
  auto grid = dem::build_grid(entries, enc, view, 4, 2, true);
  EXPECT_FLOAT_EQ(grid.at(1, 1), 10);
  EXPECT_FLOAT_EQ(grid.at(4, 2), 53);
  style::ColorRamp ramp;
  ramp.stops = {{0, {0, 0, 255, 255}}, {50, {255, 0, 0, 128}}};
  auto pic = dem::color_relief_picture(grid, ramp);
  ASSERT_EQ(pic.width, 4u);
  EXPECT_EQ(pic.pixels[0 * 4 + 2], 255);              // 10 m: blue
  EXPECT_EQ(pic.pixels[3 * 4 + 0], 128);              // 53 m: red at alpha 128, premultiplied
  EXPECT_EQ(pic.pixels[3 * 4 + 3], 128);
}

TEST(Elevation, Hillshade) {
  // A plane rising 10 m a pixel towards the east, at the equator, 10 m a pixel: slope 45 degrees.
  dem::ElevationGrid grid;
  grid.width = grid.height = 5;
  grid.metres_per_pixel = 10;
  grid.origin_y = 15;  // the middle row's centre lies on the equator
  for (uint32_t r = 0; r < 5; ++r)
    for (uint32_t c = 0; c < 5; ++c) grid.values.push_back(float(c) * 10);
  style::HillshadeParams p;
  p.method = style::HillshadeMethod::Basic;
  p.directions = {270};  // light from the west, facing the slope
  p.altitudes = {45};
  p.shadows = {{0, 0, 0, 255}};
  p.highlights = {{255, 255, 255, 255}};
  auto pic = dem::hillshade_picture(grid, p);
  ASSERT_EQ(pic.width, 3u);
  // r = (0.7071 + 0.7071) / √2 − 0.7071 = 0.29289; covered at 0.29289 × 255 = 74.7.
  const uint8_t* mid = &pic.pixels[(1 * 3 + 1) * 4];
  EXPECT_EQ(mid[3], 75);
  EXPECT_EQ(mid[0], 75);
  // Flat ground stays transparent with every method.
  for (auto& v : grid.values) v = 500;
  for (auto m : {style::HillshadeMethod::Standard, style::HillshadeMethod::Combined, style::HillshadeMethod::Igor}) {
    p.method = m;
    auto flat = dem::hillshade_picture(grid, p);
    EXPECT_EQ(flat.pixels[(1 * 3 + 1) * 4 + 3], 0);
  }
  p.exaggeration = 0;
  for (uint32_t r = 0; r < 5; ++r)
    for (uint32_t c = 0; c < 5; ++c) grid.values[r * 5 + c] = float(c) * 10;
  EXPECT_EQ(dem::hillshade_picture(grid, p).pixels[(1 * 3 + 1) * 4 + 3], 0);
}

}  // namespace
}  // namespace tolvane::tiles::draw
