// The per-frame layer masks: one coverage picture of the frame's size for
// every drawn layer that is clipped to the polygons of another layer (its
// `mask`) or is the map's swipe layer (shown only left of the divider). Built
// once per frame before the layer walk; a mask layer's outlines are built
// once however many layers use it. 0 hides, 255 shows fully.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "render/paint.hpp"
#include "render/map/view.hpp"

namespace tolvane::map {
struct Map;
class MapProjection;
}  // namespace tolvane::map

namespace tolvane::render {

struct LayerMask {
  uint32_t layer_id = 0;
  Mask mask;
};

std::expected<std::vector<LayerMask>, std::string> build_layer_masks(map::Map& m, double scale,
                                                                     const DrawContext& ctx,
                                                                     const map::MapProjection* proj,
                                                                     const std::string& proj_id, uint32_t w,
                                                                     uint32_t h);

const Mask* find_layer_mask(const std::vector<LayerMask>& masks, uint32_t layer_id);

// Keeps the mask only on columns whose centre lies left of position x width;
// a non-finite divider leaves it as it is.
void clip_to_swipe(Mask& mask, double position);

}  // namespace tolvane::render
