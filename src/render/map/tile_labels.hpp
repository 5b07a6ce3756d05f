// Labels and icons of vector tile layers handed to the frame's one label
// pass, so tile labels and the map's own labels never overlap.
#pragma once

#include <vector>

#include "render/map/labels.hpp"
#include "tiles/draw/symbols.hpp"

namespace tolvane::render {

// Candidates in view pixels: each text box centred where its anchor puts it.
void queue_tile_labels(const std::vector<tiles::draw::SymbolCandidate>& symbols, const TextMeasure& measure,
                       std::vector<LabelCandidate>& out);

}  // namespace tolvane::render
