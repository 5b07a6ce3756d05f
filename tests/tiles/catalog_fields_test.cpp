// The catalogue readers' field rules over STAC-like documents.
#include <gtest/gtest.h>

#include "tiles/catalog/fields.hpp"

namespace tolvane::tiles {
namespace {

using nlohmann::json;

TEST(CatalogFields, AssetsAndTexts) {
  std::vector<catalog::Asset> assets = {
      {"B04", "https://sentinel.example.org/B04.tif", "image/tiff; application=geotiff; profile=cloud-optimized", {"data"}},
      {"visual", "s3://sentinel/TCI.tif", "image/tiff; application=geotiff", {"visual"}},
      {"visual_web", "HTTPS://sentinel.example.org/TCI.tif", "image/tiff", {}},
  };
  EXPECT_EQ(catalog::choose_asset(assets, false)->key, "visual");
  EXPECT_EQ(catalog::choose_asset(assets, true)->key, "B04");
  std::vector<catalog::Asset> lidar = {{"meta", "https://x/m.json", "application/json", {"metadata"}},
                                       {"points", "https://x/p.copc.laz", "application/vnd.laszip+copc", {}}};
  EXPECT_EQ(catalog::choose_asset(lidar, true)->key, "points");
  EXPECT_FALSE(catalog::choose_asset({{"meta", "https://x/m.json", "application/json", {"metadata"}}}, false));

  json o = {{"name", "  Zürichsee  "}, {"n", 3}};
  EXPECT_EQ(catalog::required_text(o, "name", 9).value(), "Zürichsee");
  EXPECT_EQ(catalog::required_text(o, "name", 8).error(), "name is text of 1 to 8 characters");
  EXPECT_EQ(catalog::required_text(o, "n", 8).error(), "n is text of 1 to 8 characters");
  EXPECT_TRUE(catalog::is_parquet_asset({{"href", "https://x/buildings.parquet?sig=1"}}));
  EXPECT_FALSE(catalog::is_parquet_asset({{"href", "https://x/buildings.PARQUET"}}));
  EXPECT_TRUE(catalog::is_parquet_asset({{"type", "application/vnd.apache.parquet"}}));
  EXPECT_EQ(cubes::theme_list_message(),
            "theme is a list of vegetation, land cover, water, climate, ocean, atmosphere, elevation");
}

TEST(CatalogFields, BoxesDatesAndCounts) {
  auto b = stac::parse_bbox(json::array({170, -10, -170, 10}));
  ASSERT_TRUE(b);
  EXPECT_TRUE(catalog::bbox_intersects({{{175, 180}}, -90, 90}, *b));
  EXPECT_TRUE(catalog::bbox_intersects({{{-180, -175}}, -90, 90}, *b));
  EXPECT_FALSE(catalog::bbox_intersects({{{0, 10}}, -90, 90}, *b));
  EXPECT_FALSE(catalog::bbox_intersects({{}, -90, 90}, *b));
  EXPECT_FALSE(catalog::bbox_intersects({{{175, 180}}, 20, 30}, *b));
  EXPECT_EQ(stac::parse_bbox(json::array({0, 1, 5, 2, 3, 9})), (std::array<double, 4>{0, 1, 2, 3}));
  EXPECT_FALSE(stac::parse_bbox(json::array({0, 5, 1, 2})));
  EXPECT_FALSE(stac::parse_bbox(json::array({0, 1, 2, 91})));
  EXPECT_FALSE(stac::parse_bbox(json::array({0, 1, 2})));
  EXPECT_EQ(stac::datetime_bound("2024-05-01", true), "2024-05-01T23:59:59Z");
  EXPECT_EQ(stac::datetime_bound(" 2024-05-01 ", false), "2024-05-01T00:00:00Z");
  EXPECT_EQ(stac::datetime_bound("2024-05-01T10:00:00Z", true), "2024-05-01T10:00:00Z");
  EXPECT_EQ(stac::datetime_bound("", true), "..");

  json polygon = json::parse("[[[8.5, 47.3], [8.6, 47.3], [8.6, 47.4], [8.5, 47.3]], [[8.52, 47.32], [8.55, 47.32], [8.52, 47.35], [8.52, 47.32]]]");
  EXPECT_EQ(geojson::count_numbers(0, 0, polygon), 16u);
  json deep = json::parse("[[[[[[1]]]]]]");
  EXPECT_GT(geojson::count_numbers(0, 0, deep), 1ull << 61);
  EXPECT_EQ(geojson::count_numbers(0, UINT64_MAX, json(1)), UINT64_MAX);
}

}  // namespace
}  // namespace tolvane::tiles
