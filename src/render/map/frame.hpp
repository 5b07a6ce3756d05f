// The render entry and the frame: one flat, tilted or globe view of a map
// drawn into a canvas of at most 8192 x 8192 device pixels. A frame succeeds
// whole or fails with a plain text; what this renderer cannot draw yet
// (extrusions, GPU vector output) fails the frame with a text naming it,
// never an approximate picture. Labels are placed in
// one pass after the layers; their texts are drawn by the frame's user.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "geom/extent.hpp"
#include "render/canvas.hpp"
#include "render/map/label_placement.hpp"
#include "render/map/view.hpp"

namespace tolvane::map {
struct Map;
class MapProjection;
}

namespace tolvane::render {

struct RenderedFrame {
  Canvas canvas;
  PlacementResult labels;
  bool tiles_pending = false;
  bool layers_missing_data = false;
  std::vector<std::string> attributions;   // web tile layers' credits, each once
  std::vector<std::string> tile_messages;  // "{layer}: {error}" of tile layers that could not draw
};

// Bearing into (-180, 180], pitch into 0 or [1e-6, 85]; non-finite values 0.
RenderView normalise_view(const RenderView& v);

std::expected<RenderedFrame, std::string> render_map(map::Map& map, const RenderView& view, bool detail,
                                                     bool vector_mode, bool keep_recording);

// The flat frame itself (bearing 0 or rotated views drawn upright). Labels
// are placed in `label_view` when given (the turned view a rotated frame is
// shown in), so that they read upright and follow their lines there.
std::expected<RenderedFrame, std::string> draw_map(map::Map& map, const RenderView& view, bool detail,
                                                   bool keep_recording, const RenderView* label_view = nullptr);

// The view's box in map units; a tilted view's reaches to its far limit, a
// globe view's is the whole Web Mercator world.
geom::Extent visible_extent(const RenderView& v);

// Longitude/latitude box of the view; the world box (-180, -85, 180, 85) when
// it cannot be worked out.
geom::Extent view_lon_lat_bounds(const map::Map& map, const RenderView& view);

// Web Mercator repeats east and west of the seam, as web tiles do: the map-unit
// shifts of the world copies a box reaches (0 first among them when it is
// inside the world), at most this many either way. Other projections: {0}.
inline constexpr int kMaxWorldCopies = 16;
std::vector<double> world_copy_shifts(const map::MapProjection* projection, const geom::Extent& box);

// The map's view projection object; none for Web Mercator (and the globe).
std::shared_ptr<const map::MapProjection> cached_map_projection(const map::Map& map);

// The measures label placement uses, from the text library.
const TextMeasure& default_text_measure();

}  // namespace tolvane::render
