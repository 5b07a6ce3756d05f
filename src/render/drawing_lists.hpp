// Whole lists turned into what the map, layout and report drawing draw:
// placed tile images into image draw items, outlines in degrees into Web
// Mercator metres, colour-bar stops into positions along the bar, layout
// number texts into the page's decimal marks, and report texts cut with an
// ellipsis to fit a width. Lists keep their order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/geometry/geometry.hpp"
#include "map/symbology/rgba.hpp"
#include "render/pixmap.hpp"

namespace tolvane::render {

struct PlacedTileImage {
  std::shared_ptr<const Pixmap> image;
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;  // the image's bounds, frame coordinates (y up)
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;              // the part of it to draw
  float value = 0;                                    // carried through
};

struct ImageDrawItem {
  std::shared_ptr<const Pixmap> image;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // destination corners relative to the frame origin
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;  // source rectangle in 0..1 of the image, v from its top
  float value = 0;
};

std::vector<ImageDrawItem> tile_image_items(const std::vector<PlacedTileImage>& placed, double origin_x,
                                            double origin_y);

// Every point (longitude, latitude in degrees) to Web Mercator metres, in
// place; latitudes beyond ±85.05112878 are held there.
void outlines_to_web_mercator(std::vector<data::Ring>& rings);

}  // namespace tolvane::render

namespace tolvane::render::layout {

struct ColourBarStop {
  double value = 0;
  map::Rgba colour;
};
struct PlacedColourBarStop {
  float position = 0;  // 0 at the minimum, 1 at minimum + range
  map::Rgba colour;
};

// (value − minimum) / range; every stop at 0.5 when the range is not positive.
std::vector<PlacedColourBarStop> colour_bar_positions(const std::vector<ColourBarStop>& stops, double minimum,
                                                      double range);

std::vector<std::pair<std::size_t, std::string>> format_number_labels(
    std::vector<std::pair<std::size_t, std::string>> labels, bool decimal_comma);

}  // namespace tolvane::render::layout

namespace tolvane::render::report {

// Texts longer than this many characters are cut before they are shortened.
inline constexpr std::size_t kMaxFittedCharacters = 200;

// The text when it is at most `width_mm` wide at `size` points, else the
// longest start of its first 200 characters that fits with "…" after it.
std::string fit_text(std::string_view text, double width_mm, float size, bool bold);

}  // namespace tolvane::render::report
