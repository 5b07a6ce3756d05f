// The map model as the engine sees it, and the few questions the session asks
// of a layer. Everything the dispatcher and the session know of maps and
// layers goes through these names.
#pragma once

#include <string>

#include "map/map.hpp"

namespace tolvane::engine {

using Map = map::Map;
using Layer = map::Layer;
using Camera = map::Camera;
using ProjectionSetting = map::ProjectionSetting;

namespace model {

// The layer's data stays in its file and is read a view at a time.
inline bool is_read_in_place(const Layer& l) { return l.source.has_value(); }
inline bool is_raster(const Layer& l) { return l.raster.has_value(); }
inline bool has_selection(const Layer& l) { return !l.selection.empty(); }
// "mercator", "globe" or the preset or coordinate-system text.
inline std::string projection_id(const Map& m) { return map::projection_id(m.projection); }

}  // namespace model
}  // namespace tolvane::engine
