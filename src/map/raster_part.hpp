// The part of a layer that holds a raster, as far as the map model reads it:
// where its data lives and the bounds of what is loaded. The raster subsystem
// owns the pixels and the colouring behind it.
#pragma once

#include <optional>
#include <string>

#include "geom/extent.hpp"

namespace tolvane::map {

struct RasterLayer {
  std::optional<std::string> path;         // the raster's file; none for an embedded raster
  std::optional<std::string> second_path;  // a side file read with it
  std::optional<std::string> subdataset;
  bool embedded = false;
  std::optional<geom::Extent> bounds;  // of the loaded raster; none before it loads
};

}  // namespace tolvane::map
