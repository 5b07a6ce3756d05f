#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "map/map_queries.hpp"
#include "map/symbology/label_checks.hpp"

using namespace tolvane::map;
namespace data = tolvane::data;
namespace geom = tolvane::geom;

namespace {

Layer points_layer(uint32_t id, std::vector<data::Point> pts) {
  data::Dataset ds("L" + std::to_string(id), data::GeometryKind::Point, {});
  for (const auto& p : pts) ds.push_feature(p, {});
  return Layer::new_for_table(id, std::move(ds));
}

}  // namespace

TEST(MapQueries, CombinedAndResultExtents) {
  Map m = Map::create("Map");
  m.layers.push_back(points_layer(1, {}));
  m.layers.push_back(points_layer(2, {{2.35, 48.85}, {4.84, 45.76}}));
  m.layers.push_back(points_layer(7, {{-73.57, 45.5}}));
  EXPECT_EQ(combined_layer_extent(&m, std::span<const uint32_t>{}), geom::Extent::empty());
  const uint32_t empty_then_box[] = {1, 2};
  EXPECT_EQ(combined_layer_extent(&m, empty_then_box), (geom::Extent{2.35, 45.76, 4.84, 48.85}));
  const uint32_t missing[] = {40, 41};
  EXPECT_EQ(combined_layer_extent(&m, missing), geom::Extent::empty());
  EXPECT_EQ(combined_layer_extent(nullptr, empty_then_box), geom::Extent::empty());

  auto r = nlohmann::json::parse(R"({"layers":[7,-1,2.5,"8"],"layer":4294967296})");
  EXPECT_EQ(extent_of_layer_ids(m, r), (geom::Extent{-73.57, 45.5, -73.57, 45.5}));
  r = nlohmann::json::parse(R"({"layers":[1,7],"layer":2})");
  EXPECT_EQ(extent_of_layer_ids(m, r), (geom::Extent{-73.57, 45.5, 4.84, 48.85}));
}

TEST(MapQueries, SelectableLayersAtScale) {
  std::vector<Layer> layers;
  for (uint32_t id = 1; id <= 6; ++id) layers.push_back(points_layer(id, {}));
  layers[0].selectable = false;
  layers[1].min_scale = 5000;
  layers[1].max_scale = 5000;
  layers[2].min_scale = 4999;
  layers[3].visible = false;
  layers[5].max_scale = std::numeric_limits<double>::quiet_NaN();
  std::unordered_set<uint32_t> hidden = {5};
  SelectableLayers walk(layers, 5000, hidden);
  std::vector<uint32_t> got;
  while (const Layer* l = walk.next()) got.push_back(l->id);
  EXPECT_EQ(got, (std::vector<uint32_t>{2}));
  EXPECT_EQ(walk.next(), nullptr);
  std::vector<Layer> no_layers;
  SelectableLayers empty(no_layers, 1, {});
  EXPECT_EQ(empty.next(), nullptr);
}

TEST(MapQueries, MapLinks) {
  struct Case {
    const char* url;
    std::optional<LinkView> view;
  };
  const Case cases[] = {
      {"https://example.org/map#12/40.7128/-74.006", LinkView{12, 40.7128, -74.006, 0, 0}},
      {"#map=3.5/10/20/45/60", LinkView{3.5, 10, 20, 45, 60}},
      {"#31/0/0", std::nullopt},
      {"#2/91/0", std::nullopt},
      {"#2/0/181", std::nullopt},
      {"#2/0", std::nullopt},
      {"#2/0/0/0/0/0", std::nullopt},
      {"#12/40/-74/", std::nullopt},
      {"#layers=a&map=2/1/1", LinkView{2, 1, 1, 0, 0}},
      {"#x=3/1/1&map=foo", LinkView{3, 1, 1, 0, 0}},
      {"  4/10/20 ", LinkView{4, 10, 20, 0, 0}},
      {"a=4/10/20", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_map_link(c.url), c.view) << c.url;
  EXPECT_EQ(legend_json(TileLegend{"https://t.example/legend.png", std::nullopt, 5e5}).dump(),
            R"({"maxScale":500000.0,"url":"https://t.example/legend.png"})");
}

TEST(LabelChecks, ClassesInOrder) {
  data::Dataset ds("Routes", data::GeometryKind::Polyline,
                   {{"nom", data::FieldType::Text, std::nullopt}, {"voies", data::FieldType::Integer, std::nullopt}});
  Labeling l;
  l.base.field = "gone";
  l.base.by.text = "nom || ' ' || gone";
  LabelClass a;
  a.name = "Roads";
  a.field = "NOM";
  a.visible = false;
  a.by.size = "voies * 2";
  a.by.color = "missing_field";
  l.classes = {a};
  EXPECT_EQ(labels::count_unreadable_expressions(l, ds), 2u);
  EXPECT_FALSE(labels::any_class_labels(l, ds));  // the only class with a field is hidden
  l.base.by.text = "nom";
  EXPECT_TRUE(labels::any_class_labels(l, ds));
  EXPECT_EQ(labels::class_field_indices(l, ds), (std::vector<std::optional<size_t>>{0, std::nullopt}));
  auto s = labels::class_summaries(l);
  EXPECT_EQ(s[0].dump(), R"({"field":"NOM","name":"Roads","text":null,"visible":false,"where":null})");
  EXPECT_TRUE(labels::name_taken(l, "roads", std::nullopt));
  EXPECT_FALSE(labels::name_taken(l, "ROADS", std::string_view("  Roads ")));
  EXPECT_TRUE(labels::name_taken(l, "default", std::string_view("Roads")));
}
