#include "engine/cmd/project/tool_set.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "engine/cmd/params.hpp"
#include "engine/map_tools.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::project {

using nlohmann::json;

CommandResult set_tool(Session& s, const json& params) {
  auto text = params::get_str(params, "tool");
  if (!text) return std::unexpected(std::string("tool is required"));
  auto tool = map_tools::parse_tool(data::text::trim(*text));
  if (!tool) return std::unexpected(fmt::format("unknown tool '{}'", *text));
  const Map& map = s.active_map();
  using map_tools::Plain;
  if (auto p = std::get_if<Plain>(&*tool)) {
    if ((*p == Plain::EditVertices || *p == Plain::CutPolygon || *p == Plain::Reshape) &&
        !map.editing.settings.enabled)
      return std::unexpected(std::string("editing is turned off (Edit \u203a Edit)"));
    if (*p == Plain::CreatePoint || *p == Plain::CreateLine || *p == Plain::CreatePolygon) {
      auto id = s.resolve_layer(json::object());
      if (!id) return std::unexpected(std::string("select the layer to edit in the Layers pane first"));
      const data::GeometryKind want = *p == Plain::CreatePoint  ? data::GeometryKind::Point
                                      : *p == Plain::CreateLine ? data::GeometryKind::Polyline
                                                                : data::GeometryKind::Polygon;
      const Layer* l = map.layer_by_id(*id);
      if (!l || l->raster || l->dataset.geometry_type != want) {
        std::string_view label = map_tools::tool_label(*tool);
        std::string kind = data::text::ascii_lower(label.substr(std::string_view("Create ").size()));
        return std::unexpected(fmt::format("{} needs a {} layer", label, kind));
      }
    }
  }
  s.map_tool = std::string(map_tools::tool_id(*tool));
  return json(nullptr);
}

}  // namespace tolvane::engine::cmd::project
