// Setters of one layer field each, shared by the commands that change it: the
// layer "layer" names (else the active layer) in the active map gets the new
// value; the answer is JSON null, or the resolver's error or "no such layer"
// with nothing changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"
#include "map/layer.hpp"

namespace tolvane::engine::cmd::layer {

CommandResult set_priority(Session& s, const nlohmann::json& params, int32_t value);
CommandResult set_blend(Session& s, const nlohmann::json& params, uint8_t value);
CommandResult set_aggregation(Session& s, const nlohmann::json& params, std::optional<map::Aggregation> value);
CommandResult set_mask(Session& s, const nlohmann::json& params, std::optional<std::string> value);
CommandResult set_display_filters(Session& s, const nlohmann::json& params, std::vector<map::DisplayFilter> value);
CommandResult set_extrusion(Session& s, const nlohmann::json& params, std::optional<map::Extrusion> value);

}  // namespace tolvane::engine::cmd::layer
