// A view drawn for a GPU renderer instead of into pixels: the frame's items
// (pixels drawn here, meshes, point instances, solids) in drawing order, its
// labels, and for a tilted view the camera, the sky and a depth range per
// item. The GPU renderer that draws it is outside the program.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "render/map/labels.hpp"
#include "render/scene/items.hpp"

namespace tolvane::render {

struct SceneCamera {
  double center_x = 0, center_y = 0;  // map units
  double resolution = 0;              // map units per logical pixel
  double bearing = 0, pitch = 0;      // degrees
};

// Where along the view's depth an item is drawn (logical pixels from the eye).
struct DepthRange {
  float near = 0, far = 0;
  std::uint8_t overlay = 0;
};

struct Scene {
  std::array<float, 4> sky_a{};  // premultiplied
  std::array<float, 4> sky_b{};  // alpha 1
  SceneCamera camera;
  std::vector<SceneItem> items;
  std::vector<LabelItem> labels;
  std::vector<LabelItem> unplaced;  // only when the map shows unplaced labels
  std::vector<std::string> attributions;
  std::vector<std::string> tile_messages;
  std::vector<DepthRange> depth_ranges;  // one per item for a tilted view, else none
  std::array<float, 4> backdrop{};       // the map's backdrop colour, 0..1
  bool tiles_pending = false;
  bool layers_missing_data = false;
};

}  // namespace tolvane::render
