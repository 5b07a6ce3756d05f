// Symbol layers laid out into label and icon candidates, tile by tile.
#pragma once

#include "tiles/draw/painter.hpp"

namespace tolvane::tiles::draw {

void collect_symbols(SymbolCollector& collector, const TileEntry& entry, const style::StyleLayer& layer,
                     const PaintView& view, float zoom, double order_base, const sprite::SpriteSet* sprites,
                     float width, float height);

}  // namespace tolvane::tiles::draw
