// The pictures a globe frame is drawn between: under everything the backdrop
// (space, optional stars, the atmosphere and the sea-coloured sphere), over the
// layers a shading of the sphere. Both depend only on the key's values, so
// each thread keeps the last pair it painted and reuses it while the key stays
// bit for bit the same (turning the globe leaves it unchanged). The star field
// is a small square tile, also kept per thread, repeated over the frame.
#pragma once

#include <cstdint>
#include <optional>

#include "render/canvas.hpp"
#include "render/pixmap.hpp"

namespace tolvane::render {

struct GlobeBackdropKey {
  uint32_t width = 0, height = 0;  // device pixels
  float pixel_ratio = 1;
  float centre_x = 0, centre_y = 0;  // the sphere's screen centre, logical pixels
  float radius = 0, vertical_radius = 0;
  uint32_t backdrop = 0;  // sea colour, packed RGBA with red in the low byte
  uint16_t flags = 0;     // kDarkSpace | kStars
  uint8_t earth = 1;

  static constexpr uint16_t kDarkSpace = 1;
  static constexpr uint16_t kStars = 256;
};

bool same_key(const GlobeBackdropKey& a, const GlobeBackdropKey& b);

// A square sky tile of 512 x clamp(scale, 0.25, 4) pixels with 180 stars from
// a fixed-seed sequence: the same pixels on every run.
std::optional<Pixmap> star_field(float scale);

// Repeats the thread's star tile for this ratio over the whole target.
void fill_star_field(float pixel_ratio, Canvas& target);

// Replaces every pixel of the canvas with the backdrop.
void draw_globe_backdrop(const GlobeBackdropKey& key, Canvas& canvas);
// Draws the sphere's shading over the canvas.
void draw_globe_overlay(const GlobeBackdropKey& key, Canvas& canvas);

// How often this thread painted a new pair of pictures (for tests).
uint64_t globe_backdrop_paints();

}  // namespace tolvane::render
