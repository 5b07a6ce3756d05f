// The 25 x 25 node grid laid over the canvas when Web Mercator tiles are
// drawn into a projected, turned, tilted or globe view: each node gets the
// Web Mercator position of the ground under it.
#pragma once

#include <cstdint>
#include <optional>

#include "map/globe_camera.hpp"

namespace tolvane::map {
class MapProjection;
}

namespace tolvane::render {

inline constexpr int kWarpGridCells = 24;

struct GridNode {
  bool ok = false;
  double x = 0, y = 0;  // Web Mercator metres
};

// A flat view through the camera: logical pixels, map units per logical pixel, degrees.
struct GridCameraView {
  double width = 0, height = 0;
  double centre_x = 0, centre_y = 0, resolution = 1;
  double rotation = 0, tilt = 0;
  const map::MapProjection* projection = nullptr;  // none: Web Mercator
};

struct GridInputs {
  uint32_t canvas_width = 0, canvas_height = 0;  // device pixels
  double pixel_ratio = 1;                        // raised to at least 0.01 by the caller
  std::optional<GridCameraView> camera;          // the camera view, or
  const map::GlobeCamera* globe = nullptr;       // the globe
  double reference_longitude = 0;                // longitudes are taken nearest this
};

GridNode grid_node_to_mercator(int column, int row, const GridInputs& in);

}  // namespace tolvane::render
