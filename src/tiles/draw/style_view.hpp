// A vector, style or vector-archive tile layer drawn for one view: its style
// opened (never waiting), then either the style's tile pictures, the raster
// tiles of a style made only of raster layers, or the style painted over the
// whole view with each source's tiles listed through the tile cache; and what
// the draw reports (attributions, a notice, label candidates, whether
// something was loading).
#pragma once

#include <cstdint>

#include "tiles/draw/clip_margin.hpp"
#include "tiles/draw/painter.hpp"
#include "tiles/draw/source_tiles.hpp"
#include "tiles/source/tile_source.hpp"

namespace tolvane::tiles::draw {

// What the tile listing reads of a style's source.
TileSourceInfo listing_of(const style::StyleSource& source);

// The painter's tile lister over the tile cache.
TileLister cache_tile_lister();

// Paints the layer's style onto `surface` (a `width` x `height` view), or
// only collects labels when `surface` is none. With `use_tile_pictures` the
// style's tile pictures are drawn at `opacity` when the style has them;
// otherwise the whole view is painted at full strength and the caller
// composites the surface at the layer's opacity. An opacity of 0 or less
// draws nothing but still reports attributions and the notice.
StyleDrawResult draw_style_view(Surface* surface, uint32_t width, uint32_t height,
                                const tile_source::TileSourceSpec& spec, const PaintView& view, float opacity,
                                bool collect_labels, bool use_tile_pictures = true);

// One tile for the renderer to blend, with its opacity.
struct TileDraw {
  SharedTile tile;
  MapBox data_bounds{};
  MapBox cell_bounds{};
  float opacity = 1;
};

struct LabelRequest {
  bool wanted = false;
  uint32_t width = 0, height = 0;
};

struct TilePicturesResult {
  std::optional<std::vector<TileDraw>> draws;  // none: not drawn this way
  StyleDrawResult result;
};

// The tiles to blend without drawing: the tile pictures of a vector style or
// the raster tiles of a style made only of raster layers.
TilePicturesResult tile_pictures(const tile_source::TileSourceSpec& spec, float opacity, const PaintView& view,
                                 const MapBox& box, const std::optional<MapBox>& outer, const LabelRequest& labels,
                                 bool use_tile_pictures);

struct SingleSourcePlan {
  std::vector<TileEntry> tiles;
  StyleDrawResult result;
  std::shared_ptr<const style::StyleDocument> style;
  uint8_t zoom = 0;
};

// The tiles of the one vector source a style draws from, when every drawn
// layer uses that source and no line look changes within the integer zoom.
std::optional<SingleSourcePlan> single_source_plan(const tile_source::TileSourceSpec& spec, const PaintView& view,
                                                   const MapBox& box, const std::optional<MapBox>& outer,
                                                   const LabelRequest& labels);

}  // namespace tolvane::tiles::draw
