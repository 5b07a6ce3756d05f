// Hatch and dots fills as repeating tile paints, and the one colour that
// stands for a whole fill-layer stack (sub-pixel dots, legends). Tiles are
// at most 513 pixels a side and kept in a per-thread first-in-first-out
// cache (1024 tiles, 64 MiB; dots of a font's character in one of 64 tiles); angle and offsets only move the paint, so fills
// that differ in them share a tile. A paint holds its tile alive.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "map/symbology/fill.hpp"
#include "render/paint.hpp"
#include "render/pixmap.hpp"

namespace tolvane::render {

struct PatternPaint {
  std::shared_ptr<const Pixmap> tile;
  Affine transform;  // tile pixels to canvas pixels
  // A repeating-pattern paint over the tile; valid while this record lives.
  Paint paint() const;
};

// None for solid, gradient and shapeburst patterns and for tiles that cannot
// be made. `scale` is device pixels per point; the anchor is the canvas
// position of map point (0, 0) so that the pattern stays fixed to the map.
std::optional<PatternPaint> pattern_paint(const map::FillPattern& pattern, map::Rgba colour, float scale,
                                          float anchor_x, float anchor_y);

// The average colour of a gradient ramp from `start` through `stops` to `end`,
// each span weighted by its width and colours by their alpha; transparent when
// the ramp has no alpha.
map::Rgba gradient_mean_colour(map::Rgba start, map::Rgba end, const map::FillStops& stops, bool discrete);

// The stack blended bottom to top, each layer weighted by how much of the
// area it covers; transparent black when nothing shows.
map::Rgba representative_colour(std::span<const map::FillLayer> layers, map::Rgba fallback);

// Tiles held by this thread's caches (for tests): hatch and dots, and dots of
// a named font's character (at most 64, kept apart).
size_t pattern_tiles_cached();
size_t character_tiles_cached();
void clear_pattern_tiles();

}  // namespace tolvane::render
