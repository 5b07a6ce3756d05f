// Web tile layers drawn into a frame: each layer's source opened from its
// settings, its tiles listed for the view and drawn as pictures at the
// layer's opacity, through a scratch pixmap when it has a blend mode. Web
// Mercator maps draw tiles in place; maps in another projection draw a batch
// of layers flat into an intermediate picture that is resampled into the view.
// What a layer cannot draw becomes a message; nothing here waits for a fetch.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "render/canvas.hpp"
#include "render/map/view.hpp"
#include "tiles/draw/symbols.hpp"
#include "tiles/source/tile_source.hpp"

namespace tolvane::map {
struct Map;
struct TileLayer;
class MapProjection;
}  // namespace tolvane::map

namespace tolvane::render {

struct TileDrawOutcome {
  std::vector<tiles::draw::SymbolCandidate> labels;  // placed with the map's labels
  std::vector<std::string> attributions;  // each once, in the order first met
  std::vector<std::string> messages;      // "{layer}: {error}"
  bool pending = false;
};

struct TileLayerReport {
  std::vector<tiles::draw::SymbolCandidate> labels;  // style pixels of the drawing
  std::vector<std::string> attributions;
  std::optional<std::string> error;
  std::vector<std::string> failed_tiles;  // one text per kind of tile failure
  bool pending = false;
};

// A flat Web Mercator drawing: the target's top-left corner in metres, the
// metres per target pixel and the pixel ratio for symbol sizes.
struct FlatTileContext {
  double left = 0, top = 0;
  double units_per_pixel = 1;
  float pixel_ratio = 1;
};

// The blend of a layer's stored blend code (0 normal, 1 multiply … 6 difference).
RasterBlend blend_of_code(uint8_t code);

tiles::tile_source::TileSourceSpec tile_source_spec(const map::TileLayer& layer);

void merge_tile_outcome(const TileLayerReport& report, const map::TileLayer& layer, TileDrawOutcome& out);

// A tile layer's labels appended to the frame's, faded by the layer's opacity
// when it is finite and below 1: text and halo alpha, and icon opacity.
void append_tile_labels(std::vector<tiles::draw::SymbolCandidate>& items,
                        std::vector<tiles::draw::SymbolCandidate> labels, const map::TileLayer& layer);

// The layer drawn into `target` at its opacity and blend mode; `scratch`
// keeps the blending pixmap across the layers of one call.
TileLayerReport draw_tile_layer_into_pixmap(Canvas& target, const map::TileLayer& layer, const FlatTileContext& ctx,
                                            std::optional<Pixmap>& scratch);

// The tile layers at `indices` of the map (the last index drawn first), into
// the frame's canvas. `projection` is the map's own; none for Web Mercator.
// Layers of map services are asked for as one picture of an unpitched view
// unless `whole_view_pictures` is off (the flat pieces of tilted and globe frames).
TileDrawOutcome draw_tile_layer(Canvas& target, const map::Map& map, std::span<const size_t> indices,
                                const RenderView& view, const map::MapProjection* projection,
                                bool whole_view_pictures = true);

// A batch of layers drawn flat into an intermediate Web Mercator picture
// covering the ground the view shows, then resampled into the view.
void draw_reprojected_tiles(Canvas& target, std::span<const map::TileLayer* const> layers, const RenderView& view,
                            const map::MapProjection* projection, TileDrawOutcome& out);

}  // namespace tolvane::render
