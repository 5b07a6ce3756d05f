// What a legend or colour bar shows for a raster layer, coloured by the
// layer's own display pipeline so the legend matches the map: a gradient for
// stretched bands, classes for classified ones, value entries for unique
// values and palettes.
#pragma once

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "map/raster_part.hpp"

namespace tolvane::map {

struct Map;
struct Layer;

struct RasterLegendGradient {
  std::vector<Rgba> colours;  // 256, transparent where the display gives none
  double low = 0, high = 1;
};
struct RasterLegendClasses {
  std::vector<double> bounds;  // one more than the colours
  std::vector<Rgba> colours;
};
struct RasterLegendEntry {
  double value = 0;
  Rgba colour;
};
struct RasterColouring;
struct RasterLegend {
  std::variant<RasterLegendGradient, RasterLegendClasses, std::vector<RasterLegendEntry>> v;
  // One colour per class of the bounds (a lower bound, then the breaks): the
  // colouring's colour of the class middle, else the ramp's class colour.
  static std::vector<Rgba> class_colours(const std::vector<double>& bounds, const RasterColouring& colouring,
                                         bool shaded, const Ramp& ramp, uint64_t classes);
};

inline constexpr size_t kMaxRasterLegendEntries = 64;

std::optional<RasterLegend> raster_legend(const RasterLayer& layer);

// The layer a layout element names (ASCII case ignored), or without a name
// the first visible layer that carries a raster.
const Layer* find_legend_layer(const Map& map, std::optional<std::string_view> name);

}  // namespace tolvane::map
