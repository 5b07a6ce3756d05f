// Layer operations the layer, raster and selection commands share: a raster
// or in-place layer put on top of the map, and the features under a point in
// the order a click finds them (priority first, then top first; the feature
// drawn last first).
#include <algorithm>

#include "data/geometry/helpers.hpp"
#include "map/map.hpp"
#include "map/view_projection.hpp"

namespace tolvane::map {

uint32_t Map::add_raster_layer(const std::string& name, RasterLayer raster) {
  const uint32_t id = allocate_id();
  Layer layer = Layer::new_for_table(id, data::Dataset(name, data::GeometryKind::Table, {}));
  layer.name = name;
  layer.selectable = false;
  layer.labels.enabled = false;
  layer.raster = std::move(raster);
  layers.insert(layers.begin(), std::move(layer));
  return id;
}

uint32_t Map::add_source_layer(const std::string& name, SourceLayer source) {
  const uint32_t id = allocate_id();
  Layer layer = Layer::from_source(id, std::move(source));
  layer.name = name;
  layer.dataset.name = name;
  layers.insert(layers.begin(), std::move(layer));
  return id;
}

std::vector<PointHit> Map::features_at_point(double x, double y, double tolerance, double scale, PopupMode mode,
                                             std::optional<uint32_t> only_layer, bool topmost_only, size_t limit) {
  auto proj = cached_projection(projection);
  const std::string pid = projection_id(projection);
  const auto hidden = layers_hidden_by_groups(scale);
  std::vector<size_t> order(layers.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return layers[a].priority > layers[b].priority; });
  std::vector<PointHit> hits;
  for (size_t index : order) {
    if (hits.size() >= limit || (topmost_only && !hits.empty())) break;
    Layer& l = layers[index];
    if (!l.visible || !l.in_scale_range(scale) || hidden.contains(l.id)) continue;
    if (mode == PopupMode::Selectable && !l.selectable) continue;
    if (mode == PopupMode::SelectedInContents && only_layer != l.id) continue;
    const auto mask = l.visible_feature_mask(scale);
    const auto projected = l.projected_geometries(proj.get(), pid);
    for (size_t i = std::min(mask.size(), projected->size()); i-- > 0 && hits.size() < limit;) {
      const auto& g = (*projected)[i];
      if (mask[i] && g && data::geometry::within_distance(*g, x, y, tolerance)) hits.push_back({l.id, i});
    }
  }
  return hits;
}

std::optional<PointHit> Map::feature_at_point(double x, double y, double tolerance, double scale) {
  auto hits = features_at_point(x, y, tolerance, scale, PopupMode::Selectable, std::nullopt, true, 1);
  if (hits.empty()) return std::nullopt;
  return hits.front();
}

}  // namespace tolvane::map
