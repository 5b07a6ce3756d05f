// The colour value of the symbology: the data layer's Rgba (four 8-bit
// channels red, green, blue, alpha; 255 opaque). Records store it as a JSON
// array of four whole numbers 0 to 255.
#pragma once

#include <cstdint>

#include "data/colour.hpp"

namespace tolvane::map {

using Rgba = data::Rgba;

constexpr Rgba rgb(uint32_t hex, uint8_t alpha = 255) {
  return Rgba{static_cast<uint8_t>(hex >> 16), static_cast<uint8_t>(hex >> 8),
              static_cast<uint8_t>(hex), alpha};
}

}  // namespace tolvane::map
