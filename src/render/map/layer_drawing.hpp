// Drawing one vector layer of a flat frame feature by feature: the layer's
// feature mask, its geometries in view coordinates (kept in the layer's view
// cache), culling by box before any symbol work, sub-pixel dots for features
// smaller than a pixel, markers, strokes and fills, stroke levels, the
// selection highlight, and the label candidates the frame places afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "map/layer.hpp"
#include "render/canvas.hpp"
#include "render/map/distance_clip.hpp"
#include "render/map/labels.hpp"
#include "render/map/view.hpp"
#include "render/scene/items.hpp"

namespace tolvane::map {
class MapProjection;
struct MapTextContext;
}

namespace tolvane::render {

// A frame's items for a GPU renderer: what could be meshed goes in as
// meshes and point instances, what was drawn into the frame's pixels in
// between goes in as a picture when the next vector item comes.
struct VectorOutput {
  std::vector<SceneItem> items;
  bool raster_drawn = false;            // pixels drawn since the last picture item
  std::uint64_t budget = 2'000'000;     // mesh vertices left for the frame's layers
  std::optional<std::uint32_t> meshed;  // the id of the last layer that went into meshes
};

struct LayerDrawContext {
  double scale_denominator = 0;
  const map::MapProjection* projection = nullptr;
  std::string projection_id;
  DrawContext view;
  geom::Extent cull;  // the view box widened by half its size on each side
  double map_units_per_pixel = 1;
  double pixels_per_metre = 1;  // device pixels per ground metre at the view centre (extrusion heights)
  uint64_t layer_order = 0;  // later turns rank higher among labels
  bool labels_suppressed = false;
  std::vector<LabelCandidate>* candidates = nullptr;
  std::vector<LabelItem>* fixed_labels = nullptr;
  const TextMeasure* measure = nullptr;
  // Label inputs: metres from the eye to the ground (class distance limits),
  // the layer's opacity (graphics texts) and the map's text placeholders.
  double view_distance = 0;
  float opacity = 1;
  const map::MapTextContext* text_context = nullptr;
  // The frame's view clipping by distance, when the map has one.
  std::optional<Horizon> horizon;
  // Drawing straight into the frame, without a buffer of the layer's own.
  bool direct = true;
  // The view labels are placed in, when it is not `view` (a rotated frame).
  const DrawContext* label_view = nullptr;
  // Set in vector output mode.
  VectorOutput* vector_output = nullptr;
};

// One entry per feature: the feature's geometry in view coordinates, cut at
// the view's seam meridian; kept in the layer's cache for later frames.
std::shared_ptr<const map::GeometryList> layer_view_geometries(map::Layer& layer, const map::MapProjection* proj,
                                                               const std::string& proj_id);

// A point layer's aggregation setting as stored: {"hexagons": bool, "size": number}
// (the cell size in points: a hexagon's circumradius or a square's side).
struct AggregationSettings {
  bool hexagons = true;
  double size = 0;
};
std::expected<AggregationSettings, std::string> read_aggregation(const map::Aggregation& a);

// One byte per feature: 1 when the layer's definition query, time and the
// display filters holding at the scale let it through.
std::vector<uint8_t> layer_feature_mask(const map::Layer& layer, double scale);

std::expected<void, std::string> draw_vector_layer(const LayerDrawContext& lc, map::Layer& layer, Canvas& target);

// The label candidates and graphics texts of a layer drawn elsewhere.
void collect_layer_labels(const LayerDrawContext& lc, map::Layer& layer);

// The highlight of the layer's selected features, drawn straight into the
// frame (in vector output mode meshed, when the layer itself was).
std::expected<void, std::string> draw_layer_selection(const LayerDrawContext& lc, map::Layer& layer, Canvas& main);

}  // namespace tolvane::render
