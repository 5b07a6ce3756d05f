// Which raster cell lies under a point of a raster drawing's sample grid: the
// view undone (pixel ratio, pitch, rotation, resolution, centre), the map
// point carried into the raster's coordinate system and divided by its cells.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "render/map/view.hpp"

namespace tolvane::data::raster {
struct RasterData;
}
namespace tolvane::map {
class MapProjection;
}

namespace tolvane::render {

// The flat view's projection as raster drawing sees it: the map projection
// (none for Web Mercator) and the map's coordinate-system text.
struct RasterViewProjection {
  const map::MapProjection* projection = nullptr;
  std::string_view id;
};

// The fractional (column, row) under sample position (x, y) when the sample
// grid has one pixel per f device pixels; none when the point cannot be
// mapped. Pure; safe from several threads.
std::optional<std::pair<double, double>> sample_to_cell(const data::raster::RasterData& raster,
                                                        const RenderView& view, const RasterViewProjection& ctx,
                                                        double f, double x, double y);

// The raster's EPSG number for the same-system shortcut: 4326, 3857, the
// code of an EPSG system, 0 for any other.
unsigned raster_epsg_code(const data::raster::RasterData& raster);

// "EPSG:" and an unsigned 16-bit number (a leading "+" allowed).
std::optional<unsigned> epsg_of_view_id(std::string_view id);

}  // namespace tolvane::render
