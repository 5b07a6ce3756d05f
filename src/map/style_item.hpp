// One saved symbology of the project's style gallery: renderer, labels and
// transparency, for a kind of geometry.
#pragma once

#include <string>

#include "data/dataset.hpp"
#include "map/symbology/labels.hpp"
#include "map/symbology/renderer.hpp"

namespace tolvane::map {

struct StyleItem {
  std::string name;
  data::GeometryKind geometry = data::GeometryKind::Point;
  Renderer renderer;
  Labeling labels;
  float transparency = 0;  // per cent, as a layer's
};

}  // namespace tolvane::map
