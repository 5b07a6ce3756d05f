// A layer's symbol is made for its recorded geometry kind (the majority of its
// features), but a file may mix kinds and the other features stay in the
// layer. A point symbol's outline is a halo, often white, and line and
// polygon symbols have no marker size: drawn as they stand, lines of a point
// layer vanish and points of a line or polygon layer draw nothing.
#pragma once

#include <optional>

#include "data/dataset.hpp"
#include "data/geometry/geometry.hpp"
#include "map/symbology/symbol.hpp"

namespace tolvane::render {

// The default marker size for points met in a line or polygon layer.
inline constexpr float kStrayPointSize = 7.0f;

// The symbol a feature of another kind than its layer draws with, or none
// when the layer's symbol serves as it stands: a line in a point layer takes
// the marker's fill as its colour (at least 1 point wide); a point with no
// marker size gets kStrayPointSize. Graphics layers style each feature
// themselves and are not asked.
std::optional<map::Symbol> stray_kind_symbol(const map::Symbol& layer_symbol, data::GeometryKind layer_kind,
                                             const data::Geometry& g);

}  // namespace tolvane::render
