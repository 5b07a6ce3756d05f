// Label candidates of symbol layers: fields from the style, anchors along
// lines, in areas and at points, and the caps on the collector.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

#include "tiles/draw/symbol_layout.hpp"

namespace tolvane::tiles::draw {
namespace symbol_layout_test {

using nlohmann::json;

// One zoom-0 world tile of extent 4096 seen at one tile unit a pixel (style zoom 3).
constexpr double kW = kWorldWidth;
const PaintView kView{-kW / 2, kW / 2, kW / 4096, 1};

TileEntry entry_of(std::vector<mvt::Feature> features, const char* layer = "places") {
  VectorTile vt;
  vt.tile.layers.push_back(mvt::Layer{layer, std::move(features), 4096});
  TileEntry e;
  e.tile = std::make_shared<const TileData>(std::move(vt));
  e.data_bounds = e.cell_bounds = {-kW / 2, -kW / 2, kW / 2, kW / 2};
  return e;
}

mvt::Feature point(float x, float y, std::string name) {
  mvt::Feature f;
  f.geom_type = mvt::GeomType::Point;
  f.parts = {{{x, y}}};
  f.properties = {{"name", std::move(name)}};
  return f;
}

style::StyleLayer layer(const char* layout) {
  return *style::parse_layer(json{{"type", "symbol"}, {"source", "v"}, {"source-layer", "places"}, {"layout", json::parse(layout)}});
}

SymbolCollector collect(const style::StyleLayer& l, const TileEntry& e, const PaintView& view = kView, double base = 3e6) {
  SymbolCollector c;
  collect_symbols(c, e, l, view, 3, base, nullptr, 4096, 4096);
  return c;
}

TEST(SymbolLayout, CandidateFields) {
  auto l = layer(R"({"text-field": "{name}", "symbol-sort-key": 5, "text-anchor": "bottom-left", "text-justify": "auto",
      "text-letter-spacing": 9, "text-padding": -3, "text-size": 200, "text-font": ["Noto Sans Semibold Italic"],
      "text-offset": [1, 2000], "text-allow-overlap": true, "text-optional": "yes"})");
  auto c = collect(l, entry_of({point(100, 200, "Lausanne"), point(10, 10, "   ")}));
  ASSERT_EQ(c.size(), 1u);
  const auto& s = c[0];
  EXPECT_EQ(s.text, "Lausanne");
  EXPECT_EQ(s.priority, 2'999'995);
  EXPECT_EQ(s.anchor_x, 0.5f);
  EXPECT_EQ(s.anchor_y, -0.5f);
  EXPECT_EQ(s.justify, -0.5f);
  EXPECT_EQ(s.letter_spacing, 5);
  EXPECT_EQ(s.text_padding, 0);
  EXPECT_EQ(s.text_size, 96);
  EXPECT_TRUE(s.bold && s.italic);
  EXPECT_EQ(s.offset_y, 1000);
  EXPECT_TRUE(s.text_allow_overlap);
  EXPECT_FALSE(s.text_optional);
  EXPECT_EQ(s.icon_rotation_kind, 2u);
  EXPECT_FLOAT_EQ(s.x, 100);
  EXPECT_FLOAT_EQ(s.y, 200);
  EXPECT_EQ(collect(layer(R"({"text-field": "x", "symbol-sort-key": 1e9})"), entry_of({point(1, 1, "")}))[0].priority,
            2'900'000);
  // Pixel ratio 2: device pixel (300, 200) is the style position (150, 100).
  PaintView dense = kView;
  dense.metres_per_pixel /= 2;
  dense.pixel_ratio = 2;
  auto d = collect(layer(R"({"text-field": "{name}"})"), entry_of({point(150, 100, "Bern")}), dense);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_FLOAT_EQ(d[0].x, 150);
  EXPECT_FLOAT_EQ(d[0].y, 100);
}

TEST(SymbolLayout, LineAnchorsAndAreas) {
  // A straight 1000-pixel line with a label about 100 pixels long ("M" is 0.85 em).
  mvt::Feature line;
  line.geom_type = mvt::GeomType::LineString;
  line.parts = {{{1000, 2000}, {2000, 2000}}};
  line.properties = {{"name", std::string("MMM")}};
  auto l = layer(R"({"text-field": "{name}", "text-size": 39.2156863, "symbol-placement": "line"})");
  auto c = collect(l, entry_of({line}));
  std::vector<float> at;
  for (const auto& s : c) at.push_back(s.x - 1000);
  ASSERT_EQ(at.size(), 4u);
  EXPECT_NEAR(at[0], 60, 0.01);
  EXPECT_NEAR(at[1], 310, 0.01);
  EXPECT_NEAR(at[2], 560, 0.01);
  EXPECT_NEAR(at[3], 810, 0.01);
  EXPECT_EQ(c[0].text_rotation_kind, 1u);
  EXPECT_EQ(c[0].max_width, 0);
  // The same line drawn right to left is stored upright (angle near 0, not π).
  std::reverse(line.parts[0].begin(), line.parts[0].end());
  auto back = collect(l, entry_of({line}));
  ASSERT_FALSE(back.empty());
  EXPECT_NEAR(back[0].text_angle, 0, 1e-5);
  // "line-center" on a line exactly as long as the label: one anchor in its middle.
  // (Characters past U+2E7F are 1 em wide, so "東京" at size 50 is exactly 100 pixels.)
  mvt::Feature short_line = line;
  short_line.parts = {{{1000, 2000}, {1100, 2000}}};
  short_line.properties = {{"name", std::string("東京")}};
  auto centre = collect(layer(R"({"text-field": "{name}", "text-size": 50, "symbol-placement": "line-center"})"),
                        entry_of({short_line}));
  ASSERT_EQ(centre.size(), 1u);
  EXPECT_NEAR(centre[0].x, 1050, 0.01);
  // A square area: its label at the centre.
  mvt::Feature square;
  square.geom_type = mvt::GeomType::Polygon;
  square.parts = {{{100, 100}, {300, 100}, {300, 300}, {100, 300}, {100, 100}}};
  square.properties = {{"name", std::string("Platz")}};
  auto area = collect(layer(R"({"text-field": "{name}"})"), entry_of({square}));
  ASSERT_EQ(area.size(), 1u);
  EXPECT_NEAR(area[0].x, 200, 1.5);
  EXPECT_NEAR(area[0].y, 200, 1.5);
}

TEST(SymbolLayout, CellEdgesAndCaps) {
  // Two cells side by side: an anchor on the shared edge belongs to the right-hand one.
  auto l = layer(R"({"text-field": "{name}"})");
  TileEntry left = entry_of({point(2048, 100, "edge")}), right = left;
  left.cell_bounds = {-kW / 2, -kW / 2, 0, kW / 2};
  right.cell_bounds = {0, -kW / 2, kW / 2, kW / 2};
  EXPECT_TRUE(collect(l, left).empty());
  EXPECT_EQ(collect(l, right).size(), 1u);
  // 16,000 appends reorder and keep the 8000 of highest priority.
  std::vector<mvt::Feature> many;
  for (int i = 0; i < 16'000; ++i) many.push_back(point(float(i % 4000), float(i / 4000) * 100 + 10, "x"));
  auto sorted = layer(R"({"text-field": "{name}", "symbol-sort-key": ["get", "k"]})");
  for (int i = 0; i < 16'000; ++i) many[i].properties.push_back({"k", double(i)});
  auto c = collect(sorted, entry_of(many));
  EXPECT_EQ(c.size(), 8000u);
  double lowest = 1e18;
  for (const auto& s : c) lowest = std::min(lowest, s.priority);
  EXPECT_EQ(lowest, 3e6 - 7999);
}

}  // namespace symbol_layout_test
}  // namespace tolvane::tiles::draw
