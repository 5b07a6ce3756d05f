#include "render/drawing_lists.hpp"

#include <gtest/gtest.h>

#include "render/text/measure.hpp"

using namespace tolvane;
using namespace tolvane::render;

TEST(DrawingLists, TileImagesBecomeItemsWithSourceRectangles) {
  auto img = std::make_shared<const Pixmap>(std::move(*Pixmap::create(256, 256)));
  std::vector<PlacedTileImage> placed{
      {img, 0, 0, 256, 256, 0, 0, 256, 256, 0.5f},       // the whole image
      {img, 0, 0, 256, 256, 64, 0, 192, 128, 1.0f},      // its lower middle
      {img, 10, 10, 10, 5, 10, 10, 11, 11, 2.0f},        // inverted bounds
  };
  auto items = tile_image_items(placed, 100, 50);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].image, img);
  EXPECT_FLOAT_EQ(items[0].x0, -100);
  EXPECT_FLOAT_EQ(items[0].y1, 206);
  EXPECT_FLOAT_EQ(items[0].u0, 0);
  EXPECT_FLOAT_EQ(items[0].v0, 0);
  EXPECT_FLOAT_EQ(items[0].u1, 1);
  EXPECT_FLOAT_EQ(items[0].v1, 1);
  EXPECT_FLOAT_EQ(items[0].value, 0.5f);
  // y counts up in the frame, v down from the image's top edge.
  EXPECT_FLOAT_EQ(items[1].u0, 0.25f);
  EXPECT_FLOAT_EQ(items[1].u1, 0.75f);
  EXPECT_FLOAT_EQ(items[1].v0, 0.5f);
  EXPECT_FLOAT_EQ(items[1].v1, 1);
  EXPECT_FLOAT_EQ(items[2].u1, 1e9f);  // 1 over the 1e-9 floor
  EXPECT_FLOAT_EQ(items[2].value, 2);
}

TEST(DrawingLists, OutlinesToWebMercator) {
  // Reference values: cs2cs EPSG:4326 EPSG:3857 gives 1113194.91 5621521.49 for 10 E 45 N.
  std::vector<data::Ring> rings{{{10, 45}, {180, 90}, {-180, -90}}, {{0, 0}}};
  outlines_to_web_mercator(rings);
  EXPECT_NEAR(rings[0][0].x, 1113194.91, 0.01);
  EXPECT_NEAR(rings[0][0].y, 5621521.49, 0.01);
  EXPECT_NEAR(rings[0][1].x, 20037508.34, 0.01);
  EXPECT_NEAR(rings[0][1].y, 20037508.34, 0.5);  // the pole is held at 85.05112878
  EXPECT_NEAR(rings[0][2].y, -20037508.34, 0.5);
  EXPECT_NEAR(rings[1][0].x, 0, 1e-9);
  EXPECT_NEAR(rings[1][0].y, 0, 1e-6);
}

TEST(DrawingLists, ColourBarsAndNumberLabels) {
  std::vector<layout::ColourBarStop> stops{{10, {255, 0, 0, 255}}, {15, {0, 255, 0, 255}}, {20, {0, 0, 255, 255}}};
  auto placed = layout::colour_bar_positions(stops, 10, 10);
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_FLOAT_EQ(placed[0].position, 0);
  EXPECT_FLOAT_EQ(placed[1].position, 0.5f);
  EXPECT_FLOAT_EQ(placed[2].position, 1);
  EXPECT_EQ(placed[1].colour, (map::Rgba{0, 255, 0, 255}));
  for (const auto& p : layout::colour_bar_positions(stops, 10, 0)) EXPECT_FLOAT_EQ(p.position, 0.5f);

  auto labels = layout::format_number_labels({{3, "1,234.5"}, {0, "0.25"}}, true);
  EXPECT_EQ(labels[0], (std::pair<std::size_t, std::string>{3, "1.234,5"}));
  EXPECT_EQ(labels[1].second, "0,25");
  EXPECT_EQ(layout::format_number_labels({{1, "0.25"}}, false)[0].second, "0.25");
}

TEST(DrawingLists, ReportTextsAreCutWithAnEllipsis) {
  auto mm = [](const std::string& t) { return text::measure_cached(t, 10, false) * 25.4 / 96; };
  EXPECT_EQ(report::fit_text("Tolvane", 100, 10, false), "Tolvane");

  const std::string name = "Bahía de Cádiz — Zona Franca";
  const double width = mm("Bahía de Cá");
  std::string cut = report::fit_text(name, width, 10, false);
  ASSERT_GE(cut.size(), 3u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "…");
  const std::string kept = cut.substr(0, cut.size() - 3);
  EXPECT_EQ(name.rfind(kept, 0), 0u);
  EXPECT_LE(mm(cut), width);
  // One more character would not have fitted.
  const std::string next = name.substr(0, kept.size() + (static_cast<unsigned char>(name[kept.size()]) >= 0xC0 ? 2 : 1));
  EXPECT_GT(mm(next + "…"), width);

  // A 500-character text is cut to its first 200 before shortening: with room for everything
  // but the whole text, the result is those 200 characters and "…".
  std::string long_text(500, 'a');
  std::string two_hundred(200, 'a');
  std::string r = report::fit_text(long_text, mm(two_hundred + "…") + 0.01, 10, false);
  EXPECT_EQ(r, two_hundred + "…");
  EXPECT_EQ(report::fit_text(long_text, 0, 10, false), "…");
}
