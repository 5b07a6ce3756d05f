// The colour value of the symbology: four 8-bit channels red, green, blue and
// alpha (255 opaque). A plain value compared channel by channel; records
// store it as a JSON array of four whole numbers 0 to 255.
#pragma once

#include <cstdint>

namespace tolvane::map {

struct Rgba {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;

  friend bool operator==(const Rgba&, const Rgba&) = default;
};

constexpr Rgba rgb(uint32_t hex, uint8_t alpha = 255) {
  return Rgba{static_cast<uint8_t>(hex >> 16), static_cast<uint8_t>(hex >> 8),
              static_cast<uint8_t>(hex), alpha};
}

}  // namespace tolvane::map
