// A layer's geometry kind from the free-text type name an outside program
// lists ("Multi Polygon", "3D Line String", "TIN" ...), before it is read.
#pragma once

#include <optional>
#include <string_view>

#include "data/dataset.hpp"

namespace tolvane::data::geometry {

// Point, Polyline or Polygon by the first family whose word the name holds
// (points, then surfaces, then lines); none otherwise.
std::optional<GeometryKind> kind_from_type_name(std::string_view name);

}  // namespace tolvane::data::geometry
