#include <gtest/gtest.h>

#include "map/graphics.hpp"
#include "map/map.hpp"

namespace tolvane::map {
namespace {

Layer cities() {
  data::Dataset ds("cities", data::GeometryKind::Point,
                   {{"pop", data::FieldType::Integer, {}}, {"name", data::FieldType::Text, {}}});
  ds.push_feature(data::Point{0, 0}, {data::Value(100), data::Value("a")});
  ds.push_feature(data::Point{10, 5}, {data::Value(5000), data::Value("b")});
  ds.push_feature(data::Point{20, 8}, {data::Null{}, data::Value("c")});
  return Layer::new_for_table(3, std::move(ds));
}

using B = std::vector<bool>;

TEST(FeatureMasks, DefinitionQuery) {
  Layer l = cities();
  EXPECT_EQ(l.definition_query_mask(), (B{true, true, true}));
  l.definition_query = "   ";
  EXPECT_EQ(l.definition_query_mask(), (B{true, true, true}));
  l.definition_query = "pop > 50";
  // The Null population is unknown, hence excluded.
  EXPECT_EQ(l.definition_query_mask(), (B{true, true, false}));
  EXPECT_EQ(l.definition_query_error(), std::nullopt);
  // A query that does not parse keeps nothing, and says why.
  l.definition_query = "pop >";
  EXPECT_EQ(l.definition_query_mask(), (B{false, false, false}));
  EXPECT_TRUE(l.definition_query_error().has_value());
}

TEST(FeatureMasks, DisplayFiltersApplyWithinTheirScales) {
  Layer l = cities();
  l.display_filters = {{"small", 50000, std::nullopt, "pop < 1000"}, {"named", std::nullopt, 10000, "name <> 'b'"}};
  EXPECT_EQ(l.visible_feature_mask(60000), (B{true, false, true}));  // only the second applies
  EXPECT_EQ(l.visible_feature_mask(50000), (B{true, false, false}));
  EXPECT_EQ(l.visible_feature_mask(20000), (B{true, false, false}));
  l.display_filters[0].where = "pop <";  // skipped, not fatal
  EXPECT_EQ(l.visible_feature_mask(20000), (B{true, false, true}));
  EXPECT_EQ(l.visible_feature_mask(5000), (B{true, true, true}));
}

TEST(FeatureMasks, QueryExtentAndLegendPresence) {
  Layer l = cities();
  l.definition_query = "pop >= 5000";
  EXPECT_EQ(l.query_extent(), (geom::Extent{10, 5, 10, 5}));
  EXPECT_EQ(l.extent(), (geom::Extent{0, 0, 20, 8}));
  l.definition_query = "pop > 1e9";
  EXPECT_FALSE(l.query_extent().is_valid());
  EXPECT_EQ(l.legend_mask_in_view(1000), std::nullopt);
  l.definition_query.reset();
  EXPECT_TRUE(l.legend_mask_in_view(1000).has_value());
  l.max_scale = 5000;
  EXPECT_EQ(l.legend_mask_in_view(1000), std::nullopt);
}

TEST(LayerDefaults, PaletteSymbolBySpec) {
  data::Dataset poly("p", data::GeometryKind::Polygon, {});
  Layer l0 = Layer::new_for_table(8, poly);
  EXPECT_EQ(l0.renderer.representative_symbol().fill, (Rgba{0x4a, 0x90, 0xd9, 0xAA}));
  EXPECT_EQ(l0.renderer.representative_symbol().stroke, (Rgba{44, 86, 130, 255}));
  EXPECT_EQ(l0.renderer.representative_symbol().stroke_width, 0.7f);
  Layer l9 = Layer::new_for_table(9, data::Dataset("l", data::GeometryKind::Polyline, {}));
  EXPECT_EQ(l9.renderer.representative_symbol().stroke, (Rgba{0xe0, 0x7b, 0x39, 255}));
  EXPECT_EQ(l9.renderer.representative_symbol().stroke_width, 1.6f);
  EXPECT_EQ(l9.name, "l");
  EXPECT_TRUE(l9.visible && l9.selectable && l9.expanded);

  Layer c = cities();
  c.selection = {5, 2, 9, 2};
  c.prune_selection();
  EXPECT_EQ(c.selection, (std::vector<uint64_t>{2}));
}

TEST(LayerData, ReplaceFeaturesKeepsSelectionByIdAndPads) {
  Layer l = cities();
  l.selection = {1, 2};
  uint64_t rev = l.geometry_rev;
  std::vector<data::Feature> fresh = {{3, data::Point{1, 1}, {}}, {9, std::nullopt, {data::Value(1)}},
                                      {2, data::Point{2, 2}, {data::Value(1), data::Value("x"), data::Value(7)}}};
  l.replace_features(std::move(fresh));
  EXPECT_EQ(l.selection, (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(l.geometry_rev, rev + 1);
  for (const auto& f : l.dataset.features()) EXPECT_EQ(f.attrs.size(), 2u);
  EXPECT_TRUE(l.dataset.features()[0].attrs[0].is_null());

  auto whole = l.load_full_table();
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->shares_rows_with(l.dataset));
}

TEST(MapText, PlaceholdersAndScales) {
  EXPECT_EQ(map_text::scale_text(25000), "1:25,000");
  EXPECT_EQ(map_text::scale_text(0.25), "4:1");
  EXPECT_EQ(map_text::scale_text(0.3), "3.3:1");
  EXPECT_EQ(map_text::scale_text(0.05), "20:1");
  EXPECT_EQ(map_text::scale_text(0), "1:0");
  MapTextContext ctx;
  ctx.map_name = "Roads";
  ctx.layer_count = 2;
  ctx.now = 86400 * 365 + 3600 * 5 + 60 * 7;  // 1971-01-01 05:07
  EXPECT_EQ(labels::expand_template("{Map} {{map}} {layers}", ctx), "{Map} {Roads} 2");
  EXPECT_EQ(labels::expand_template("{date} {time} {", ctx), "1971-01-01 05:07 {");

  Map m = Map::create("m");
  m.add_graphics_layer("g");
  m.layers.push_back(cities());
  EXPECT_EQ(MapTextContext::for_map(m, 1000).layer_count, 1u);
}

TEST(GraphicsStyle, FieldsWithDefaultsAndLimits) {
  Map m = Map::create("m");
  m.add_graphics_layer("g");
  Layer& g = m.layers[0];
  auto& rows = g.dataset;
  // kind, text, fill, outline, width, size, font_size, image, bold, italic, align, letter_spacing
  rows.push_feature(std::nullopt, {"Line", data::Null{}, "nonsense", data::Null{}, -3.0, 500.0, 1.0, data::Null{},
                                   "0", "2", "Centre", "-7.5"});
  rows.push_feature(std::nullopt, {"line", "t", "#ff000080", data::Null{}, data::Null{}, data::Null{}, data::Null{},
                                   data::Null{}, "yes", true, "middle", data::Null{}});
  auto s0 = graphics::feature_style(g, 0);
  EXPECT_EQ(s0.fill, (Rgba{0x4a, 0x90, 0xd9, 90}));  // kinds compare exactly: "Line" keeps its fill
  EXPECT_EQ(s0.stroke_width, 0.0f);
  EXPECT_EQ(s0.size, 200.0f);
  EXPECT_EQ(graphics::font_size(g, 0), 2.0f);
  EXPECT_EQ(graphics::letter_spacing(g, 0), -5.0f);
  EXPECT_FALSE(graphics::is_bold(g, 0));
  EXPECT_TRUE(graphics::is_italic(g, 0));
  EXPECT_EQ(graphics::text_align(g, 0), TextAlign::Center);
  EXPECT_EQ(graphics::text_color(g, 0), (Rgba{0x20, 0x20, 0x20, 255}));
  auto s1 = graphics::feature_style(g, 1);
  EXPECT_EQ(s1.fill, s1.stroke);  // a line takes its stroke colour as fill
  EXPECT_FALSE(graphics::is_bold(g, 1));
  EXPECT_EQ(graphics::text_align(g, 1), TextAlign::Left);
  EXPECT_EQ(graphics::text_content(g, 1), std::nullopt);
  EXPECT_EQ(g.feature_symbol(1), s1);
}

}  // namespace
}  // namespace tolvane::map
