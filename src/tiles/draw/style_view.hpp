// A vector, style or vector-archive tile layer drawn for one view: its style
// opened (never waiting), the style painted over the whole view with each
// source's tiles listed through the tile cache, and what the draw reports
// (attributions, a notice, label candidates, whether something was loading).
#pragma once

#include <cstdint>

#include "tiles/draw/painter.hpp"
#include "tiles/draw/source_tiles.hpp"
#include "tiles/source/tile_source.hpp"

namespace tolvane::tiles::draw {

// What the tile listing reads of a style's source.
TileSourceInfo listing_of(const style::StyleSource& source);

// The painter's tile lister over the tile cache.
TileLister cache_tile_lister();

// Paints the layer's style onto `surface` (a `width` x `height` view), or
// only collects labels when `surface` is none. The caller composites the
// surface at the layer's opacity; an opacity of 0 or less draws nothing but
// still reports attributions and the notice.
StyleDrawResult draw_style_view(Surface* surface, uint32_t width, uint32_t height,
                                const tile_source::TileSourceSpec& spec, const PaintView& view, float opacity,
                                bool collect_labels);

}  // namespace tolvane::tiles::draw
