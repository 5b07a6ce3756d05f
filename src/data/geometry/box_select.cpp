#include "data/geometry/box_select.hpp"

namespace tolvane::data::geometry {

std::vector<Feature> features_in_box(std::span<const Feature> features, const BBox& box) {
  std::vector<Feature> out;
  if (!box.is_valid()) return out;
  for (const auto& f : features) {
    if (!f.geometry) continue;
    BBox b = bbox(*f.geometry);
    if (!b.is_valid()) continue;
    if (b.max_x >= box.min_x && b.min_x <= box.max_x && b.max_y >= box.min_y && b.min_y <= box.max_y) out.push_back(f);
  }
  return out;
}

BBox extent_of(const Dataset& d, std::span<const uint64_t> indices) {
  BBox box;
  const auto& features = d.features();
  for (uint64_t i : indices) {
    if (i >= features.size() || !features[i].geometry) continue;
    BBox b = bbox(*features[i].geometry);
    if (!box.is_valid()) {
      box = b;
    } else if (b.is_valid()) {
      box.merge(b);
    }
  }
  return box;
}

}  // namespace tolvane::data::geometry
