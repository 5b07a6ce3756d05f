// Extents over the whole layer list (what is switched on, what the definition
// queries keep, what is selected) and the features a selection box picks.
#include "data/geometry/helpers.hpp"
#include "map/map.hpp"
#include "map/view_projection.hpp"

namespace tolvane::map {
namespace {

bool shown_with_groups(const Map& m, const Layer& l) {
  if (!l.visible) return false;
  for (uint32_t gid : m.enclosing_groups(l.id)) {
    const LayerGroup* g = m.group_by_id(gid);
    if (g && !g->visible) return false;
  }
  return true;
}

}  // namespace

geom::Extent Map::visible_layers_extent() const {
  geom::Extent out;
  for (const auto& l : layers)
    if (shown_with_groups(*this, l)) union_box(out, l.extent());
  return out;
}

geom::Extent Map::visible_query_extent() const {
  geom::Extent out;
  for (const auto& l : layers)
    if (shown_with_groups(*this, l)) union_box(out, l.query_extent());
  return out;
}

geom::Extent Map::selection_extent() const {
  geom::Extent out;
  for (const auto& l : layers) {
    geom::Extent box;
    const auto& feats = l.dataset.features();
    for (uint64_t i : l.selection)
      if (i < feats.size() && feats[i].geometry) union_box(box, data::geometry::bbox(*feats[i].geometry));
    union_box(out, box);
  }
  return out;
}

std::vector<FeatureHits> Map::selectable_features_in_box(const geom::Extent& box, double s) {
  auto proj = cached_projection(projection);
  std::string pid = projection_id(projection);
  auto hidden = layers_hidden_by_groups(s);
  std::vector<FeatureHits> out;
  for (auto& l : layers) {
    if (!l.visible || !l.selectable || !l.in_scale_range(s) || hidden.contains(l.id)) continue;
    auto mask = l.visible_feature_mask(s);
    auto projected = l.projected_geometries(proj.get(), pid);
    FeatureHits hits{l.id, {}};
    for (size_t i = 0; i < mask.size() && i < projected->size(); ++i) {
      const auto& g = (*projected)[i];
      if (mask[i] && g && data::geometry::intersects_box(*g, box)) hits.features.push_back(i);
    }
    if (!hits.features.empty()) out.push_back(std::move(hits));
  }
  return out;
}

}  // namespace tolvane::map
