// Layers read in place whose source paints completely: when the layer's view
// holds only a thinned sample of its data, the frame reads the whole source a
// batch at a time and draws every batch, so the picture misses no feature.
// A view that holds every feature is drawn from memory as any other layer, and
// so are point bins and extruded blocks, which need all features at once.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "map/layer.hpp"
#include "map/source/streamed_source.hpp"

namespace tolvane::render {

// The source to read whole for drawing the layer; none when the layer's own
// features show all there is to draw.
map::SharedSource batch_drawn_source(const map::Layer& layer);

// Reads the source whole in 8 MiB batches; each batch is handed to `draw` on
// a working copy of the layer that holds that batch (no source, its own view
// caches, the selection renumbered to the batch). Answers a copy holding the
// selected features met on the way, all selected, for the highlight pass.
using BatchDraw = std::function<std::expected<void, std::string>(map::Layer& batch)>;
std::expected<map::Layer, std::string> draw_in_batches(const map::Layer& layer, const map::StreamedSource& source,
                                                       const BatchDraw& draw);

}  // namespace tolvane::render
