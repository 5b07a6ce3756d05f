// The map model as the engine sees it, and the few questions the session asks
// of a layer. Everything the dispatcher and the session know of maps and
// layers goes through these names.
#pragma once

#include <string>

#include "engine/model_standin.hpp"

namespace tolvane::engine {

using Map = standin::Map;
using Layer = standin::Layer;
using Camera = standin::Camera;
using ProjectionSetting = standin::ProjectionSetting;

namespace model {

// The layer's data stays in its file and is read a view at a time.
inline bool is_read_in_place(const Layer& l) { return l.read_in_place; }
inline bool is_raster(const Layer& l) { return l.raster; }
inline bool has_selection(const Layer& l) { return !l.selection.empty(); }
// "mercator", "globe" or the preset or coordinate-system text.
inline std::string projection_id(const Map& m) {
  switch (m.projection.kind) {
    case ProjectionSetting::Kind::WebMercator:
      return "mercator";
    case ProjectionSetting::Kind::Globe:
      return "globe";
    default:
      return m.projection.text;
  }
}

}  // namespace model
}  // namespace tolvane::engine
