// Colour relief and hillshade layers through the painter, recorded by a
// surface that keeps the pictures it is asked to draw.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tiles/draw/painter.hpp"

namespace tolvane::tiles::draw {
namespace {

struct Recorder final : Surface {
  std::vector<std::pair<Picture, float>> pictures;
  uint32_t width() const override { return 8; }
  uint32_t height() const override { return 4; }
  void fill_rect(float, float, float, float, DrawColor) override {}
  void fill_path(const PixelPath&, PathFill, DrawColor) override {}
  void fill_path_pattern(const PixelPath&, PathFill, const PatternFill&) override {}
  void stroke_path(const PixelPath&, DrawColor, const StrokeStyle&) override {}
  void draw_picture(const Picture& p, const PicturePlacement&, float opacity) override { pictures.emplace_back(p, opacity); }
  void fill_circle(float, float, float, DrawColor) override {}
  void stroke_circle(float, float, float, DrawColor, float) override {}
};

// A view of 8 × 4 pixels at 1 m a pixel whose left half is covered by one Terrarium tile at 1000 m.
TEST(ElevationLayers, ColourReliefOnTheCoveredHalfOnly) {
  auto style = style::parse_style(nlohmann::json::parse(R"({"sources": {"dem": {"type": "raster-dem", "encoding": "terrarium"}},
    "layers": [
      {"type": "color-relief", "source": "dem", "paint": {"color-relief-color": ["step", ["elevation"], "blue", 500, "#ff000080"], "color-relief-opacity": 0.5}},
      {"type": "color-relief", "source": "dem", "paint": {"color-relief-color": ["interpolate", ["linear"], ["zoom"], 0, "red", 5, "blue"]}},
      {"type": "hillshade", "source": "dem"}]})"))
                   .value();
  Picture tile;
  tile.width = tile.height = 4;
  for (int i = 0; i < 16; ++i) tile.pixels.insert(tile.pixels.end(), {131, 232, 0, 255});  // 131 × 256 + 232 − 32768 = 1000
  TileEntry e;
  e.tile = std::make_shared<const TileData>(tile);
  e.data_bounds = e.cell_bounds = {0, -4, 4, 0};
  Recorder rec;
  PaintRequest req;
  req.surface = &rec;
  req.width = 8;
  req.height = 4;
  req.view_box = {0, -4, 8, 0};
  req.style = &style;
  req.view = {0, 0, 1, 1};
  int lists = 0;
  req.tiles = [&](const TileQuery& q, bool&) {
    ++lists;
    EXPECT_DOUBLE_EQ(q.box[0], -2);  // grown by two pixels for the hillshade kernel
    return std::vector<TileEntry>{e};
  };
  StyleDrawResult result;
  paint_style_layer(req, result);
  EXPECT_EQ(lists, 1);
  // The ramp on "zoom" is skipped; the flat hillshade draws a transparent picture.
  ASSERT_EQ(rec.pictures.size(), 2u);
  const auto& [relief, opacity] = rec.pictures[0];
  EXPECT_EQ(opacity, 0.5f);
  ASSERT_EQ(relief.width, 8u);
  auto px = [&](uint32_t x, uint32_t y) { return &relief.pixels[(y * 8 + x) * 4]; };
  EXPECT_EQ(px(1, 1)[0], 128);  // red at alpha 128, premultiplied
  EXPECT_EQ(px(1, 1)[3], 128);
  EXPECT_EQ(px(6, 2)[3], 0);    // uncovered half
  for (size_t i = 3; i < rec.pictures[1].first.pixels.size(); i += 4) EXPECT_EQ(rec.pictures[1].first.pixels[i], 0);
}

}  // namespace
}  // namespace tolvane::tiles::draw
