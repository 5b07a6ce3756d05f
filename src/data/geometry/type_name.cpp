#include "data/geometry/type_name.hpp"

#include <string>

#include "data/text.hpp"

namespace tolvane::data::geometry {

std::optional<GeometryKind> kind_from_type_name(std::string_view name) {
  const std::string t = text::ascii_lower(name);
  if (t.find("point") != std::string::npos) return GeometryKind::Point;
  for (const char* w : {"polygon", "surface", "tin", "triangle"})
    if (t.find(w) != std::string::npos) return GeometryKind::Polygon;
  for (const char* w : {"linestring", "circularstring", "curve"})
    if (t.find(w) != std::string::npos) return GeometryKind::Polyline;
  return std::nullopt;
}

}  // namespace tolvane::data::geometry
