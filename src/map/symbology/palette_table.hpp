// The fixed table of the 96 named palettes a palette ramp indexes. A stop is a
// position 0..255 (rising from 0 at the first stop to 255 at the last) and an
// opaque colour. A row without stops has no definition available and is never
// offered by name.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "map/symbology/custom_ramp.hpp"

namespace tolvane::map::palettes {

struct PaletteStop {
  uint8_t pos, r, g, b;
};

struct Palette {
  std::string_view name;
  RampKind kind;
  std::span<const PaletteStop> stops;
};

extern const std::array<Palette, 96> kPalettes;

}  // namespace tolvane::map::palettes
