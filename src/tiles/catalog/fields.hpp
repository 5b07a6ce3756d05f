// Small readers the open-data catalogue code applies to the JSON it
// receives: which asset of an item to open, bounding boxes and date bounds
// of STAC searches, the guard count of a geometry's numbers, required text
// fields, Parquet assets, and boxes meeting a search area across the
// antimeridian.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::tiles {

namespace catalog {

struct Asset {
  std::string key;
  std::string href;
  std::string media_type;
  std::vector<std::string> roles;
};

struct SearchArea {
  std::vector<std::pair<double, double>> longitudes;  // lo <= hi; two across the antimeridian
  double south = -90, north = 90;
};

bool is_geotiff_asset(const Asset& asset);
bool is_point_cloud_asset(const Asset& asset);
std::optional<Asset> choose_asset(const std::vector<Asset>& assets, bool web_only);
std::expected<std::string, std::string> required_text(const nlohmann::json& object, std::string_view name, size_t max);
bool is_parquet_asset(const nlohmann::json& asset);
// box: west, south, east, north (west above east crosses the antimeridian).
bool bbox_intersects(const SearchArea& area, const std::array<double, 4>& box);

}  // namespace catalog

namespace stac {
std::optional<std::array<double, 4>> parse_bbox(const nlohmann::json& value);
std::string datetime_bound(std::string_view text, bool end);
}  // namespace stac

namespace geojson {
uint64_t count_numbers(unsigned depth, uint64_t total, const nlohmann::json& value);
}  // namespace geojson

namespace cubes {
std::string theme_list_message();
}  // namespace cubes

}  // namespace tolvane::tiles
