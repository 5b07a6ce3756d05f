#include "engine/map_tools.hpp"

#include <array>

#include "data/text.hpp"

namespace tolvane::engine::map_tools {
namespace {

struct Row {
  std::string_view id, label;
};

constexpr std::array<Row, 14> kPlain{{
    {"explore", "Explore"},
    {"select", "Select"},
    {"selectPolygon", "Select by Polygon"},
    {"selectLasso", "Select by Lasso"},
    {"selectRadius", "Select by Radius"},
    {"zoomIn", "Zoom In"},
    {"measure", "Measure Distance"},
    {"measureArea", "Measure Area"},
    {"createPoint", "Create Point"},
    {"createLine", "Create Line"},
    {"createPolygon", "Create Polygon"},
    {"editVertices", "Edit Vertices"},
    {"cutPolygon", "Cut Polygon"},
    {"reshape", "Reshape"},
}};

struct GraphicRow {
  std::string_view kind, id, label;
};

constexpr std::array<GraphicRow, 11> kGraphic{{
    {"point", "graphicPoint", "Point"},
    {"text", "graphicText", "Text"},
    {"line", "graphicLine", "Line"},
    {"curve", "graphicCurve", "Curve"},
    {"freehand", "graphicFreehand", "Freehand"},
    {"polygon", "graphicPolygon", "Polygon"},
    {"lasso", "graphicLasso", "Lasso"},
    {"rectangle", "graphicRectangle", "Rectangle"},
    {"circle", "graphicCircle", "Circle"},
    {"ellipse", "graphicEllipse", "Ellipse"},
    {"picture", "graphicPicture", "Picture"},
}};

// An unknown kind stands for the first row, the point graphic.
const GraphicRow& graphic_row(const Graphic& g) {
  for (const auto& r : kGraphic)
    if (r.kind == g.kind) return r;
  return kGraphic[0];
}

}  // namespace

std::string_view tool_id(const MapTool& tool) {
  if (auto p = std::get_if<Plain>(&tool)) return kPlain[static_cast<size_t>(*p)].id;
  return graphic_row(std::get<Graphic>(tool)).id;
}

std::string_view tool_label(const MapTool& tool) {
  if (auto p = std::get_if<Plain>(&tool)) return kPlain[static_cast<size_t>(*p)].label;
  return graphic_row(std::get<Graphic>(tool)).label;
}

std::optional<MapTool> parse_tool(std::string_view text) {
  for (const auto& r : kGraphic)
    if (data::text::iequals_ascii(text, r.id)) return MapTool{Graphic{std::string(r.kind)}};
  for (size_t i = 0; i < kPlain.size(); ++i)
    if (data::text::iequals_ascii(text, kPlain[i].id)) return MapTool{static_cast<Plain>(i)};
  return std::nullopt;
}

}  // namespace tolvane::engine::map_tools
