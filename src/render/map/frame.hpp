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
#include <variant>
#include <vector>

#include "geom/extent.hpp"
#include "render/canvas.hpp"
#include "render/map/label_placement.hpp"
#include "render/map/scene_result.hpp"
#include "render/map/view.hpp"

namespace tolvane::map {
struct Map;
struct Layer;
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

// A render's picture: pixels (with a vector recording when one was kept), or
// a scene for a GPU renderer when vector output was asked for and the view
// could be expressed as one.
// Nothing until a render has drawn into it.
using FrameResult = std::variant<std::monostate, RenderedFrame, Scene>;

// How a frame's layers are readied. PrepareHere reads what in-place layers
// need for this view; the other kinds find them readied by the caller.
// `view`, when given, is the view labels are placed in (a turned or tilted
// view this frame is part of). With `candidates` the frame leaves its label
// candidates there for the caller to place once for the whole view.
struct FramePreparation {
  enum class Kind : std::uint8_t { PrepareHere, ScaleOf, Elsewhere };
  Kind kind = Kind::PrepareHere;
  const RenderView* view = nullptr;
  std::vector<LabelCandidate>* candidates = nullptr;
};

// Bearing into (-180, 180], pitch into 0 or [1e-6, 85]; non-finite values 0.
RenderView normalise_view(const RenderView& v);

// The upright view a turned flat view is drawn in: large enough to hold the
// turned view, a pixel to spare on each side, bearing 0.
RenderView upright_view(const RenderView& turned);

// The render entry. With `vector_mode` a turned or tilted view is offered to
// the GPU scene first, and a flat one comes back as the frame's items when
// nothing forces it into pixels.
std::expected<void, std::string> render_map(FrameResult& out, map::Map& map, const RenderView& view, bool detail,
                                            bool vector_mode, bool keep_recording);
// The same for callers that take pixels only: `vector_mode` must be false.
std::expected<RenderedFrame, std::string> render_map(map::Map& map, const RenderView& view, bool detail,
                                                     bool vector_mode, bool keep_recording);

// One frame (flat, globe, or a tilted view drawn in perspective). With
// `vector_mode` non-zero in a flat view without effects the result is a
// Scene of the frame's items; five pixel items or more and it is drawn again
// as pixels.
std::expected<FrameResult, std::string> draw_map(map::Map& map, const RenderView& view, bool detail,
                                                 std::uint8_t vector_mode, const FramePreparation& preparation,
                                                 bool keep_recording);
// Pixels only. Labels are placed in `label_view` when given (the turned view a
// rotated frame is shown in), so that they read upright and follow their lines there.
std::expected<RenderedFrame, std::string> draw_map(map::Map& map, const RenderView& view, bool detail,
                                                   bool keep_recording, const RenderView* label_view = nullptr);

// A small point layer the tilted scene shows as upright instances instead of
// drawing it into the ground: at most 50,000 features, plain markers.
bool is_scene_point_layer(const map::Map& map, const map::Layer& layer);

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
