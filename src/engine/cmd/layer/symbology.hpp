// The steps of layer.symbology that other style commands share: choosing the
// field a classed renderer uses, putting a built renderer on the layer (which
// ends a layer's no-fill state) and bringing back fills hidden by no fill.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"
#include "map/layer.hpp"

namespace tolvane::engine::cmd::layer {

// "field" when it is text; else the previous field (for a numeric field only
// when the layer's field of that name is numeric); else the first (numeric) field.
std::expected<std::string, std::string> symbology_field(const nlohmann::json& params,
                                                        const std::optional<std::string>& previous,
                                                        const map::Layer& layer, bool numeric);
CommandResult apply_renderer(Session& s, const nlohmann::json& params, map::Renderer renderer);
// Every fully transparent symbol fill of the renderer gets alpha 170.
void restore_hidden_fills(map::Renderer& r);

}  // namespace tolvane::engine::cmd::layer
