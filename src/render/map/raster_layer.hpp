// Drawing one raster layer into a canvas: the raster's footprint on screen,
// a sample grid over it mapped back to raster cells through an 8 x 8 control
// grid, band values resampled and coloured on worker threads, and the
// picture composited with the layer's opacity.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "render/canvas.hpp"
#include "render/map/raster_sample.hpp"
#include "render/map/view.hpp"

namespace tolvane::data::raster {
struct BandStats;
}
namespace tolvane::map {
struct RasterStyle;
struct Layer;
}

namespace tolvane::render {

struct RasterDrawOptions {
  float opacity = 1;
  bool export_frame = false;  // every device pixel sampled
  // Workers for targets of 65,536 pixels or more: the processors, at most 8;
  // 0 asks the machine.
  unsigned threads = 0;
};

// Draws nothing for a raster out of view; fails only when a working buffer
// cannot be had. `stats`: the layer's masked statistics (one per band the
// style reads), or none for the raster's own.
std::expected<void, std::string> draw_raster_layer(Canvas& target, const data::raster::RasterData& raster,
                                                   const map::RasterStyle& style,
                                                   const std::vector<data::raster::BandStats>* stats,
                                                   const RenderView& view, const RasterViewProjection& projection,
                                                   const RasterDrawOptions& options);

// A raster layer in the map frame: straight into the frame with the layer's
// opacity, or, under a layer mask or a blend mode, through a layer buffer.
// A layer whose pixels are not loaded draws nothing.
std::expected<void, std::string> draw_raster_in_frame(Canvas& frame, const map::Layer& layer, const RenderView& view,
                                                      const RasterViewProjection& projection, float opacity,
                                                      RasterBlend blend, const Mask* mask);

// The statistics of the values in view, band position i being every B-th
// value from i; NaN values do not count.
std::vector<data::raster::BandStats> band_stats_in_view(const std::vector<float>& values, size_t band_count);

}  // namespace tolvane::render
