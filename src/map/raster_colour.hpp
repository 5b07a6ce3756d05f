// The colour of a raster pixel from its band values: the per-drawing tables
// (display ranges, 256-entry tables for byte-valued data, the ramp sampled
// into 256 colours, brightness, contrast and gamma folded into one byte
// table) built once, then read concurrently by every drawing worker.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "map/raster_style.hpp"

namespace tolvane::map {

struct RasterColouring {
  std::vector<StretchRange> ranges;                 // one per band the colouring reads
  std::vector<std::array<uint8_t, 256>> band_tables;  // one per range
  std::optional<std::array<Rgba, 256>> ramp_colours;
  const RasterStyle* style = nullptr;  // borrowed: the colouring must not outlive it
  std::vector<Rgba> palette;
  bool has_palette = false;
  std::array<uint8_t, 256> adjustment{};
  bool identity = true;

  // Values in the order of RasterRenderer::bands, NaN for no data; none
  // means the pixel stays transparent. Straight (not premultiplied) colour.
  std::optional<Rgba> pixel_colour(std::span<const float> values, bool shade_given, uint8_t shade) const;
  // The same after the style's mask has turned hidden values into NaN.
  std::optional<Rgba> masked_pixel_colour(std::span<const float> values, bool shade_given, uint8_t shade) const;

 private:
  uint8_t channel_byte(float v, size_t k) const;
};

// `stats`: the masked statistics of the layer (one per band the colouring
// reads) or none to use the raster's own.
RasterColouring colour_table(const RasterStyle& style, const data::raster::RasterData& raster,
                             const std::vector<data::raster::BandStats>* stats);

}  // namespace tolvane::map
