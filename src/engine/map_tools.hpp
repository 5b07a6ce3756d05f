// The interactive map tools a front end's clicks and drags work with: the
// fourteen plain tools and the graphic tools, each carrying the kind of
// graphic it draws. A tool has an id users type and a label people read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tolvane::engine::map_tools {

enum class Plain {
  Explore,
  Select,
  SelectPolygon,
  SelectLasso,
  SelectRadius,
  ZoomIn,
  Measure,
  MeasureArea,
  CreatePoint,
  CreateLine,
  CreatePolygon,
  EditVertices,
  CutPolygon,
  Reshape,
};

struct Graphic {
  std::string kind;  // "point", "text", "line" ...
  friend bool operator==(const Graphic&, const Graphic&) = default;
};

using MapTool = std::variant<Plain, Graphic>;

std::string_view tool_id(const MapTool& tool);
std::string_view tool_label(const MapTool& tool);
// Graphic ids first, then the plain ids, ASCII case ignored; labels are not names.
std::optional<MapTool> parse_tool(std::string_view text);

}  // namespace tolvane::engine::map_tools
