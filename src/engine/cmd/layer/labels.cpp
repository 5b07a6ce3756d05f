// labels.enable and labels.field: switching a layer's labels and choosing the
// field they show. The text symbol (labels.style) waits for the label classes
// of the map model.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::labels {

using nlohmann::json;

CommandResult enable(Session& s, const json& params) {
  std::optional<bool> on = params::get_bool(params, "on");
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  Layer* l = s.active_map_mut().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no such layer"));
  l->labels.enabled = on.value_or(!l->labels.enabled);
  return json(nullptr);
}

CommandResult field(Session& s, const json& params) {
  auto name = params::get_str(params, "field");
  if (!name) return std::unexpected(std::string("field is required"));
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  std::optional<std::string> found;
  if (const Layer* l = s.active_map().layer_by_id(*id))
    for (const auto& f : l->dataset.fields)
      if (data::text::iequals_ascii(f.name, *name)) {
        found = f.name;
        break;
      }
  if (!found) return std::unexpected(fmt::format("no field named '{}'", *name));
  Layer* l = s.active_map_mut().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no such layer"));
  l->labels.base.field = *found;
  return json(nullptr);
}

}  // namespace tolvane::engine::cmd::labels
