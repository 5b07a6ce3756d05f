// Elevation tiles of raster-dem sources: samples decoded in any of the three
// encodings, resampled once per source into a grid of pixel centres (with a
// one-pixel border), and drawn as colour relief or hillshade.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "tiles/draw/painter.hpp"

namespace tolvane::tiles::dem {

// One encoded pixel; NaN unless fully opaque.
float decode_elevation(const style::DemEncoding& encoding, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

struct SampleContext {
  const draw::TileEntry* entry = nullptr;
  const Picture* picture = nullptr;
  const style::DemEncoding* encoding = nullptr;
  double pixels_per_metre_x = 0, pixels_per_metre_y = 0;
  const std::vector<draw::TileEntry>* entries = nullptr;
};

// Column and row may be -1 or the width/height: the border is read from the neighbouring entries.
float sample_elevation(const SampleContext& ctx, int64_t column, int64_t row);

struct ElevationGrid {
  uint32_t width = 0, height = 0;  // the view's size plus 2
  std::vector<float> values;
  double origin_x = 0, origin_y = 0, metres_per_pixel = 1;
  float at(int64_t c, int64_t r) const {
    if (c < 0 || r < 0 || c >= int64_t(width) || r >= int64_t(height)) return std::numeric_limits<float>::quiet_NaN();
    return values[size_t(r) * width + size_t(c)];
  }
};

ElevationGrid build_grid(const std::vector<draw::TileEntry>& entries, const style::DemEncoding& encoding,
                         const draw::PaintView& view, uint32_t width, uint32_t height, bool nearest);

// Premultiplied RGBA pictures of the view's size, or an empty picture when nothing is drawn.
Picture color_relief_picture(const ElevationGrid& grid, const style::ColorRamp& ramp);
Picture hillshade_picture(const ElevationGrid& grid, const style::HillshadeParams& params);

}  // namespace tolvane::tiles::dem
