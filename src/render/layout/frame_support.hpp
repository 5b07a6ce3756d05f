// What the page drawing of a map frame asks of the renderer: the scales of a
// tilted frame's ground, the layers and classes its legend shows, and the
// lines of its graticule.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "map/layer.hpp"

namespace tolvane::map {
struct Map;
}

namespace tolvane::render {

// One band of a view's ground footprint: its map units per pixel and a ground point.
struct FootprintBand {
  double resolution = 0;
  double x = 0, y = 0;
};

// One scale denominator per band, (resolution × ground scale) / 0.00028, in band order.
void append_footprint_scales(std::vector<double>& scales, const std::vector<FootprintBand>& bands,
                             const map::Map& map);

struct LegendLayerEntry {
  std::uint32_t id = 0;
  std::vector<map::LegendRow> classes;
};
// The vector layers drawn at the scale, in map order, with their classes in view.
std::vector<LegendLayerEntry> legend_layer_classes(const std::vector<map::Layer>& layers, const map::Map& map,
                                                   double scale);

// A graticule line of a frame as 49 evenly spaced points (longitude, latitude).
std::vector<std::array<double, 2>> layout_meridian_points(double longitude, double from, double to);
std::vector<std::array<double, 2>> layout_parallel_points(double from, double to, double latitude);

}  // namespace tolvane::render
