// The stored forms shared by project records: a tile layer's hidden source
// layers (normalised the same way when read and when set) and geometries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "map/json_forms.hpp"
#include "map/records/json_io.hpp"
#include "map/records/records.hpp"
#include "map/tile_layer.hpp"

namespace tolvane::map {
namespace {

using nlohmann::json;

TEST(TileHiddenLayers, NormalisedWhenReadAndWhenSet) {
  using tile_layers::normalize_hidden_layers;
  EXPECT_EQ(normalize_hidden_layers(json::parse(R"(["roads", "water", "roads", "", 5])")),
            (std::vector<std::string>{"roads", "water"}));
  EXPECT_TRUE(normalize_hidden_layers(json("roads")).empty());
  EXPECT_TRUE(normalize_hidden_layers(json(nullptr)).empty());

  // 256 characters stay, 257 go, counted as characters not bytes.
  std::string keep, drop;
  for (int i = 0; i < 256; ++i) keep += "é";
  drop = keep + "ß";
  auto kept = normalize_hidden_layers(std::vector<std::string>{drop, keep, "Gewässer"});
  EXPECT_EQ(kept, (std::vector<std::string>{"Gewässer", keep}));

  // Of 300 distinct names the first 256 stay, in byte order.
  std::vector<std::string> many;
  for (int i = 299; i >= 0; --i) many.push_back("layer_" + std::to_string(i));
  auto first = normalize_hidden_layers(many);
  ASSERT_EQ(first.size(), 256u);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  EXPECT_EQ(std::count(first.begin(), first.end(), "layer_0"), 0);  // the 300th name
  EXPECT_EQ(std::count(first.begin(), first.end(), "layer_299"), 1);
  EXPECT_EQ(normalize_hidden_layers(std::vector<std::string>{"water", "land", "landuse"}),
            (std::vector<std::string>{"land", "landuse", "water"}));

  // A project record holding a bare name or mixed values still opens.
  TileLayer t;
  t.name = "OpenFreeMap";
  t.kind = TileKind::Style;
  t.url = "https://tiles.openfreemap.org/styles/liberty";
  t.hidden_layers = {"a"};
  std::string text;
  records::write_tile_layer(t, text);
  const std::string stored = R"("hiddenLayers":["a"])";
  ASSERT_NE(text.find(stored), std::string::npos) << text;
  for (auto [value, want] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {R"("boundary")", {}}, {R"(["water", 7, "boundary", "water", null])", {"boundary", "water"}}}) {
    std::string bad = text;
    bad.replace(bad.find(stored), stored.size(), "\"hiddenLayers\":" + value);
    records::Reader r(bad);
    TileLayer back;
    EXPECT_NO_THROW(back = records::read_tile_layer(r)) << bad;
    EXPECT_EQ(back.hidden_layers, want) << value;
  }
}

TEST(StoredGeometry, OneKeyFormsOnly) {
  auto line = json_forms::read_geometry(json::parse(R"({"Line": [[{"x": 6.1, "y": 46.2}, {"x": 6.2, "y": 46.25}]]})"));
  ASSERT_TRUE(line) << line.error();
  const auto& ml = std::get<data::MultiLineString>(*line);
  ASSERT_EQ(ml.lines.size(), 1u);
  EXPECT_EQ(ml.lines[0].size(), 2u);
  EXPECT_FALSE(json_forms::read_geometry(json::parse(R"({"Line": [{"x": 6.1, "y": 46.2}, {"x": 6.2, "y": 46.25}]})")));
  EXPECT_FALSE(json_forms::read_geometry(json("Point")));
  EXPECT_EQ(json_forms::read_geometry(json::parse(R"({"LineString": []})")).error(),
            "unknown geometry kind \"LineString\": expected Point, MultiPoint, Line or Polygon");
}

}  // namespace
}  // namespace tolvane::map
