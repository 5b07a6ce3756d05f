#include "render/map/feature_kind_symbol.hpp"

#include <variant>

namespace tolvane::render {

std::optional<map::Symbol> stray_kind_symbol(const map::Symbol& layer_symbol, data::GeometryKind layer_kind,
                                             const data::Geometry& g) {
  const bool point = std::holds_alternative<data::Point>(g) || std::holds_alternative<data::MultiPoint>(g);
  if (point && layer_kind != data::GeometryKind::Point && !(layer_symbol.size > 0)) {
    map::Symbol s = layer_symbol;
    s.size = kStrayPointSize;
    return s;
  }
  if (std::holds_alternative<data::MultiLineString>(g) && layer_kind == data::GeometryKind::Point) {
    map::Symbol s = layer_symbol;
    s.stroke = s.fill;
    if (!(s.stroke_width >= 1)) s.stroke_width = 1;
    return s;
  }
  return std::nullopt;
}

}  // namespace tolvane::render
