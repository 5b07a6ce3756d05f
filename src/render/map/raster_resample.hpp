// The two worker bodies of raster drawing: band values (nearest or bilinear,
// no-data, mask, longitude wrap, alpha band) and hillshade bytes for a chunk
// of sample rows, then the colours of a chunk. Every chunk writes only its own
// rows, so the result is the same however the rows are split.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "render/map/raster_sample.hpp"

namespace tolvane::map {
struct RasterColouring;
struct RasterMask;
}

namespace tolvane::render {

struct ControlPoint {
  double col = 0, row = 0;
  bool ok = false;
};

// Shared read-only by every worker of one drawing.
struct RasterSampling {
  const data::raster::RasterData* raster = nullptr;
  const RenderView* view = nullptr;
  RasterViewProjection projection;
  const map::RasterMask* mask = nullptr;
  bool rotated = false;
  double pivot_x = 0, pivot_y = 0, sin = 0, cos = 1;
  bool wrap = false;
  int64_t period = 0;
  bool shaded = false;
  double azimuth = 315, altitude = 45, z_factor = 1;
  std::optional<size_t> alpha_band;
  std::vector<std::span<const float>> bands;  // one per band read; empty for a missing band
  std::vector<ControlPoint> control;          // row-major, control_columns wide
  size_t control_columns = 0;
  double factor = 1;
  int64_t x0 = 0, y0 = 0;
  size_t w = 0;
  double jump_limit = std::numeric_limits<double>::infinity();
  double shade_cell_w = 1, shade_cell_h = 1;
  bool bilinear = false;
  bool geographic = false;
  double geographic_period = 0;  // 360 / |cell width| for geographic rasters
};

struct ResampleChunk {
  size_t first_row = 0;  // counted from y0
  size_t rows = 0;
  std::span<float> values;    // rows x w x B
  std::span<uint8_t> shade;   // rows x w, or empty
  std::span<uint8_t> alpha;   // rows x w, or empty
};

void resample_rows(const RasterSampling& s, ResampleChunk chunk);

struct ColourChunk {
  size_t first_pixel = 0;  // index into the box, row-major
  std::span<uint8_t> pixels;  // premultiplied RGBA of this chunk
};

void colour_rows(const map::RasterColouring& colouring, size_t band_count, std::span<const float> values,
                 std::span<const uint8_t> shade, std::span<const uint8_t> alpha, ColourChunk chunk);

}  // namespace tolvane::render
