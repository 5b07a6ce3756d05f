// Walks over the map model's lists that the group, tile, graphics, time and
// projection operations share: group chains and the layers of hidden groups,
// tile anchors, the graphics layer's fields, one field's texts, bookmarks
// through a projection switch and the swatches of a classified raster.
#include <cmath>
#include <numbers>

#include "map/graphics.hpp"
#include "map/map.hpp"
#include "map/projection/map_projection.hpp"
#include "map/raster_colour.hpp"
#include "map/raster_legend.hpp"

namespace tolvane::map {

namespace {
constexpr std::size_t kMaxChain = 8;
}

std::unordered_map<uint32_t, std::vector<uint32_t>> Map::group_chains(const std::vector<LayerGroup>& groups) {
  std::unordered_map<uint32_t, const LayerGroup*> by_id;
  for (const LayerGroup& g : groups) by_id.emplace(g.id, &g);
  std::unordered_map<uint32_t, std::vector<uint32_t>> out;
  for (const LayerGroup& g : groups) {
    std::vector<uint32_t> chain{g.id};
    const LayerGroup* at = &g;
    while (at->parent && chain.size() < kMaxChain) {
      const uint32_t p = *at->parent;
      if (std::find(chain.begin(), chain.end(), p) != chain.end()) break;
      auto it = by_id.find(p);
      if (it == by_id.end()) break;
      chain.push_back(p);
      at = it->second;
    }
    out.emplace(g.id, std::move(chain));
  }
  return out;
}

std::unordered_set<uint32_t> Map::members_of_hidden_groups(
    const std::vector<LayerGroup>& groups, const std::unordered_map<uint32_t, std::vector<uint32_t>>& chains,
    const std::unordered_set<uint32_t>& hidden) {
  std::unordered_set<uint32_t> out;
  if (chains.empty() || hidden.empty()) return out;
  for (const LayerGroup& g : groups) {
    auto it = chains.find(g.id);
    if (it == chains.end()) continue;
    if (std::any_of(it->second.begin(), it->second.end(), [&](uint32_t id) { return hidden.contains(id); }))
      out.insert(g.children.begin(), g.children.end());
  }
  return out;
}

std::vector<std::optional<size_t>> Map::tile_anchor_positions(const std::vector<TileLayer>& tiles,
                                                              const std::unordered_map<uint32_t, size_t>& positions) {
  std::vector<std::optional<size_t>> out;
  out.reserve(tiles.size());
  for (const TileLayer& t : tiles) {
    std::optional<size_t> at;
    if (t.over)
      if (auto it = positions.find(*t.over); it != positions.end()) at = it->second;
    out.push_back(at);
  }
  return out;
}

std::vector<Map::BookmarkGround> Map::bookmarks_to_lon_lat(const std::vector<Bookmark>& bookmarks,
                                                           const MapProjection* projection) {
  constexpr double R = kWebMercatorRadius, deg = 180 / std::numbers::pi;
  std::vector<BookmarkGround> out;
  out.reserve(bookmarks.size());
  for (const Bookmark& b : bookmarks) {
    const double x = b.camera.center[0], y = b.camera.center[1];
    std::optional<std::pair<double, double>> centre;
    double k = 1;
    if (projection) {
      centre = projection->inverse(x, y);
      k = projection->scale_factor_at(x, y);
    } else {
      const double lat = (2 * std::atan(std::exp(y / R)) - std::numbers::pi / 2) * deg;
      if (std::isfinite(x) && std::isfinite(y)) centre = std::pair{x / R * deg, lat};
      k = std::max(std::fabs(std::cos(lat / deg)), 0.01);
    }
    out.push_back({centre.value_or(std::pair{0.0, 0.0}), b.camera.res * k});
  }
  return out;
}

std::vector<std::string> Layer::field_value_texts(const data::Dataset& table, size_t field, size_t first,
                                                  size_t end) {
  std::vector<std::string> out;
  if (end > first) out.reserve(end - first);
  const auto& features = table.features();
  for (size_t i = first; i < end; ++i) {
    if (i < features.size() && field < features[i].attrs.size())
      out.push_back(features[i].attrs[field].fmt());
    else
      out.push_back(data::Value().fmt());
  }
  return out;
}

std::vector<data::Field> graphics::layer_fields() {
  using data::FieldType;
  return {{"kind", FieldType::Text, {}},       {"text", FieldType::Text, {}},
          {"fill", FieldType::Text, {}},       {"outline", FieldType::Text, {}},
          {"width", FieldType::Double, {}},    {"size", FieldType::Double, {}},
          {"font_size", FieldType::Double, {}}, {"image", FieldType::Text, {}},
          {"bold", FieldType::Boolean, {}},    {"italic", FieldType::Boolean, {}},
          {"align", FieldType::Text, {}},      {"letter_spacing", FieldType::Double, {}}};
}

std::vector<Rgba> RasterLegend::class_colours(const std::vector<double>& bounds, const RasterColouring& colouring,
                                              bool shaded, const Ramp& ramp, uint64_t classes) {
  std::vector<Rgba> out;
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    const double lo = bounds[i], hi = bounds[i + 1];
    const float v = static_cast<float>(hi > lo ? (lo + hi) / 2 : hi);
    auto c = colouring.masked_pixel_colour(std::span<const float>(&v, 1), shaded, 255);
    out.push_back(c ? *c : ramp.categorical_color(i, classes));
  }
  return out;
}

}  // namespace tolvane::map
