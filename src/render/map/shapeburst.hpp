// Shapeburst shading: a distance field of a filled path (how far each pixel
// lies inside it) and the painting of a colour ramp by that distance, from
// the edge (ramp position 0) to the shading depth (position 1).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "map/symbology/fill.hpp"
#include "render/canvas.hpp"

namespace tolvane::render {

// Distances of pixels that see no outside pixel within the grid.
inline constexpr float kNoOutside = 1e20f;
// Grids larger than this are not made.
inline constexpr uint64_t kMaxDistanceGridPixels = 67'108'864;

struct DistanceGrid {
  uint32_t width = 0, height = 0;
  double left = 0, top = 0;  // device pixels of the grid's top-left corner
  float scale = 1;           // grid pixels per device pixel
  // Per grid pixel, row by row: squared distance in grid pixels to the
  // nearest outside pixel; 0 outside, kNoOutside when no outside pixel is seen.
  std::vector<float> d2;

  bool any_inside() const;
  // The largest distance in device pixels below kNoOutside among pixels whose
  // centres lie in the rectangle (the whole grid without one); 0 when none.
  float deepest(std::optional<RectF> within = std::nullopt) const;
};

// The path (even-odd, no anti-aliasing, pixels at least half covered count as
// inside) rasterised at `scale` over the device rectangle, turned into exact
// squared Euclidean distances. `work` grows by the grid's pixel count. None
// for an empty, non-finite or too large grid.
std::optional<DistanceGrid> distance_field(const Path& path, RectF rect, float scale, float& work);

struct ShapeburstPaint {
  std::vector<map::FillStops::Entry> ramp;  // positions 0..1
  float blur = 0;                           // softening radius in device pixels
};

// Every device pixel under the grid (and within `clip`) takes the ramp colour
// at min(1, distance / depth), drawn through the path's coverage.
void paint_shapeburst(const DistanceGrid& grid, Canvas& canvas, const Path& path, float depth,
                      const ShapeburstPaint& paint, std::optional<RectF> clip);

}  // namespace tolvane::render
