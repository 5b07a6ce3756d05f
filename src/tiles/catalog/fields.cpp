#include "tiles/catalog/fields.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::tiles {
namespace catalog {
namespace {

bool contains_ci(std::string_view text, std::string_view what) {
  return data::text::ascii_lower(text).find(what) != std::string::npos;
}

bool is_web(const Asset& a) { return a.href.size() >= 4 && data::text::iequals_ascii(std::string_view(a.href).substr(0, 4), "http"); }

}  // namespace

bool is_geotiff_asset(const Asset& a) { return contains_ci(a.media_type, "geotiff"); }
bool is_point_cloud_asset(const Asset& a) { return contains_ci(a.media_type, "vnd.las") || contains_ci(a.media_type, "laszip"); }

std::optional<Asset> choose_asset(const std::vector<Asset>& assets, bool web_only) {
  const std::function<bool(const Asset&)> passes[] = {
      [](const Asset& a) { return a.key == "visual"; },
      is_geotiff_asset,
      is_point_cloud_asset,
      [](const Asset& a) { return std::find(a.roles.begin(), a.roles.end(), "data") != a.roles.end(); },
  };
  for (const auto& pass : passes)
    for (const auto& a : assets)
      if ((!web_only || is_web(a)) && pass(a)) return a;
  return std::nullopt;
}

std::expected<std::string, std::string> required_text(const nlohmann::json& object, std::string_view name, size_t max) {
  std::string message = fmt::format("{} is text of 1 to {} characters", name, max);
  if (!object.is_object()) return std::unexpected(message);
  auto it = object.find(std::string(name));
  if (it == object.end() || !it->is_string()) return std::unexpected(message);
  std::string_view t = data::text::trim(it->get_ref<const std::string&>());
  size_t chars = data::utf8::char_count(t);
  if (chars < 1 || chars > max) return std::unexpected(message);
  return std::string(t);
}

bool is_parquet_asset(const nlohmann::json& asset) {
  if (!asset.is_object()) return false;
  if (auto t = asset.find("type"); t != asset.end() && t->is_string() && t->get_ref<const std::string&>().find("parquet") != std::string::npos)
    return true;
  if (auto h = asset.find("href"); h != asset.end() && h->is_string()) {
    std::string_view href = h->get_ref<const std::string&>();
    return href.substr(0, href.find('?')).ends_with(".parquet");
  }
  return false;
}

bool bbox_intersects(const SearchArea& area, const std::array<double, 4>& b) {
  auto [west, south, east, north] = b;
  std::vector<std::pair<double, double>> spans;
  if (west <= east) spans = {{west, east}};
  else spans = {{west, 180}, {-180, east}};
  if (!(south <= area.north && north >= area.south)) return false;
  for (const auto& [lo, hi] : spans)
    for (const auto& [alo, ahi] : area.longitudes)
      if (lo <= ahi && hi >= alo) return true;
  return false;
}

}  // namespace catalog

namespace stac {

std::optional<std::array<double, 4>> parse_bbox(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<double> n;
  for (const auto& v : value)
    if (v.is_number()) n.push_back(v.get<double>());
  std::array<double, 4> box;
  if (n.size() == 4) box = {n[0], n[1], n[2], n[3]};
  else if (n.size() == 6) box = {n[0], n[1], n[3], n[4]};
  else return std::nullopt;
  for (double v : box)
    if (!std::isfinite(v)) return std::nullopt;
  auto [w, s, e, no] = box;
  if (w < -180 || w > 180 || e < -180 || e > 180 || s < -90 || s > 90 || no < -90 || no > 90 || s > no) return std::nullopt;
  return box;
}

std::string datetime_bound(std::string_view text, bool end) {
  std::string_view t = data::text::trim(text);
  if (t.empty() || t == "..") return "..";
  if (t.size() == 10 && t[4] == '-' && t[7] == '-') return fmt::format("{}T{}Z", t, end ? "23:59:59" : "00:00:00");
  return std::string(t);
}

}  // namespace stac

namespace geojson {

uint64_t count_numbers(unsigned depth, uint64_t total, const nlohmann::json& value) {
  auto add = [](uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
  if (value.is_number()) return add(total, 1);
  if (!value.is_array()) return total;
  if (depth + 1 > 5) return add(total, 4'611'686'018'427'387'903ull);
  for (const auto& item : value) total = count_numbers(depth + 1, total, item);
  return total;
}

}  // namespace geojson

namespace cubes {
std::string theme_list_message() {
  return "theme is a list of vegetation, land cover, water, climate, ocean, atmosphere, elevation";
}
}  // namespace cubes

}  // namespace tolvane::tiles
