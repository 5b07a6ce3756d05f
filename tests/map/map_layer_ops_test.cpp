// The shared layer operations: features under a point in the order a click
// finds them, raster and in-place layers put on top, and outline and marker
// edits that reach every symbol of a renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "map/map.hpp"
#include "map/symbology/font_names.hpp"
#include "map/symbology/renderer.hpp"

namespace map_layer_ops_test {

using namespace tolvane::map;
namespace data = tolvane::data;

constexpr double kR = 6378137;
double mx(double lon) { return kR * lon * std::numbers::pi / 180; }
double my(double lat) { return kR * std::log(std::tan(std::numbers::pi / 4 + lat * std::numbers::pi / 360)); }

data::Geometry square(double lon, double lat, double half) {
  return data::MultiPolygon{{{{{lon - half, lat - half},
                               {lon + half, lat - half},
                               {lon + half, lat + half},
                               {lon - half, lat + half},
                               {lon - half, lat - half}}}}};
}

// Districts around Lyon: two overlapping squares, then one further east.
Layer districts(uint32_t id, double shift = 0) {
  data::Dataset ds("Arrondissements " + std::to_string(id), data::GeometryKind::Polygon, {});
  ds.push_feature(square(4.83 + shift, 45.76, 0.05), {});
  ds.push_feature(square(4.85 + shift, 45.76, 0.05), {});
  ds.push_feature(square(5.5 + shift, 45.76, 0.05), {});
  return Layer::new_for_table(id, std::move(ds));
}

std::vector<PointHit> at_lyon(Map& m, PopupMode mode = PopupMode::Visible, bool topmost = false, size_t limit = 100,
                              std::optional<uint32_t> only = std::nullopt) {
  return m.features_at_point(mx(4.84), my(45.76), 50, 50'000, mode, only, topmost, limit);
}

TEST(MapLayerOps, FeaturesUnderAPointInSearchOrder) {
  Map m = Map::create("Lyon");
  m.layers.push_back(districts(1));
  m.layers.push_back(districts(2));
  m.layers.push_back(districts(3));
  // The feature drawn last comes first; layers top first.
  EXPECT_EQ(at_lyon(m), (std::vector<PointHit>{{1, 1}, {1, 0}, {2, 1}, {2, 0}, {3, 1}, {3, 0}}));
  EXPECT_EQ(at_lyon(m, PopupMode::Visible, true), (std::vector<PointHit>{{1, 1}, {1, 0}}));
  EXPECT_EQ(at_lyon(m, PopupMode::Visible, false, 3), (std::vector<PointHit>{{1, 1}, {1, 0}, {2, 1}}));
  EXPECT_EQ(at_lyon(m, PopupMode::SelectedInContents, false, 100, 2), (std::vector<PointHit>{{2, 1}, {2, 0}}));
  EXPECT_TRUE(at_lyon(m, PopupMode::SelectedInContents, false, 100, 99).empty());
  // A higher priority is searched first; equal priorities keep the list order.
  m.layers[2].priority = 5;
  m.layers[1].priority = 5;
  EXPECT_EQ(at_lyon(m, PopupMode::Visible, false, 3), (std::vector<PointHit>{{2, 1}, {2, 0}, {3, 1}}));
  // Hidden, out of range, in a switched-off group, not selectable.
  m.layers[1].visible = false;
  m.layers[2].min_scale = 10'000;  // drawn only when zoomed in beyond 1:10,000
  LayerGroup g;
  g.id = 10;
  g.name = "Rhône";
  g.children = {1};
  g.visible = false;
  m.groups.push_back(g);
  EXPECT_TRUE(at_lyon(m).empty());
  m.groups.clear();
  m.layers[0].selectable = false;
  EXPECT_EQ(at_lyon(m).size(), 2u);
  EXPECT_TRUE(at_lyon(m, PopupMode::Selectable).empty());
  m.layers[0].selectable = true;
  EXPECT_EQ(m.feature_at_point(mx(4.84), my(45.76), 50, 50'000), (PointHit{1, 1}));
  // Outside every feature, and within the tolerance of an edge.
  EXPECT_FALSE(m.feature_at_point(mx(5.2), my(45.76), 50, 50'000));
  EXPECT_EQ(m.feature_at_point(mx(5.45) - 40, my(45.76), 50, 50'000), (PointHit{1, 2}));
}

TEST(MapLayerOps, LayersAddedOnTop) {
  Map m = Map::create("Lyon");
  m.layers.push_back(districts(1));
  const uint32_t raster = m.add_raster_layer("Relief", RasterLayer{});
  ASSERT_EQ(m.layers.front().id, raster);
  EXPECT_EQ(m.layers.front().name, "Relief");
  EXPECT_EQ(m.layers.front().dataset.name, "Relief");
  EXPECT_FALSE(m.layers.front().selectable);
  EXPECT_FALSE(m.layers.front().labels.enabled);
  EXPECT_TRUE(m.layers.front().raster);
  SourceLayer src;
  src.path = "https://data.example.org/lyon.fgb";
  const uint32_t streamed = m.add_source_layer("Bâtiments", src);
  EXPECT_NE(streamed, raster);
  EXPECT_EQ(m.layers.front().id, streamed);
  EXPECT_EQ(m.layers.front().dataset.name, "Bâtiments");
  ASSERT_TRUE(m.layers.front().source);
  EXPECT_EQ(m.layers.front().source->path, src.path);
  EXPECT_EQ(m.layers.size(), 3u);
}

TEST(MapLayerOps, OutlineAndMarkerReachEverySymbol) {
  Symbol circle;
  circle.stroke = Rgba{10, 20, 30, 255};
  circle.stroke_width = 1;
  circle.size = 6;
  Symbol glyph = circle;
  glyph.marker.kind = MarkerShape::Kind::Char;
  glyph.marker.glyph = Glyph{"★", symbology::intern_font_name("DejaVu Sans")};
  UniqueRenderer u;
  u.field = "type";
  u.classes = {{"gare", circle}, {"musée", glyph}};
  u.other = circle;
  Renderer r{u};

  r.set_outline(std::nullopt, 2.5f);
  for (const auto& row : r.legend_entries()) {
    EXPECT_EQ(row.symbol.stroke, (Rgba{10, 20, 30, 255})) << row.label;
    EXPECT_EQ(row.symbol.stroke_width, 2.5f) << row.label;
  }
  r.set_outline(Rgba{255, 255, 255, 255}, std::nullopt);
  EXPECT_EQ(std::get<UniqueRenderer>(r.v).other.stroke, (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(std::get<UniqueRenderer>(r.v).other.stroke_width, 2.5f);

  // A font alone changes glyphs only.
  r.set_marker(std::nullopt, std::nullopt, std::string("  Noto Sans  "), std::nullopt);
  const auto& after = std::get<UniqueRenderer>(r.v);
  EXPECT_EQ(after.classes[0].second.marker.kind, MarkerShape::Kind::Circle);
  EXPECT_EQ(after.classes[1].second.marker.glyph.font, "Noto Sans");
  EXPECT_EQ(after.classes[1].second.marker.glyph.ch, "★");
  // A character turns shapes into glyphs in no font; a size reaches all.
  r.set_marker(std::nullopt, std::string("▲"), std::nullopt, 9.0f);
  const auto& glyphs = std::get<UniqueRenderer>(r.v);
  EXPECT_EQ(glyphs.classes[0].second.marker, (MarkerShape{MarkerShape::Kind::Char, Glyph{"▲", ""}}));
  EXPECT_EQ(glyphs.classes[1].second.marker, (MarkerShape{MarkerShape::Kind::Char, Glyph{"▲", "Noto Sans"}}));
  EXPECT_EQ(glyphs.other.size, 9.0f);
  // A marker given replaces it before the character is applied.
  r.set_marker(MarkerShape{MarkerShape::Kind::Square, {}}, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(std::get<UniqueRenderer>(r.v).classes[1].second.marker.kind, MarkerShape::Kind::Square);
}

}  // namespace map_layer_ops_test
