// Solid paints of the map renderer and the per-thread anti-aliasing switch
// that every frame sets (off when the map's display type is speed) and every
// solid paint of the frame reads.
#pragma once

#include <cstdint>

#include "map/symbology/rgba.hpp"
#include "render/paint.hpp"

namespace tolvane::render {

void set_thread_anti_alias(bool on);
bool thread_anti_alias();

// Colour packed with red in the lowest byte; alpha scaled by opacity, rounded.
Paint solid_paint(uint32_t packed, float opacity);
Paint solid_paint(map::Rgba c, float opacity = 1);

constexpr uint32_t pack(map::Rgba c) {
  return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

}  // namespace tolvane::render
