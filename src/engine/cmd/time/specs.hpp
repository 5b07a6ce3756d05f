// The time slider command module: binding a layer's dates to the map's time
// slider, setting, moving and reporting the slider.
#pragma once

#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::time {

std::span<const CommandSpec> specs();

std::optional<std::string> needs_slider_on(const Session& s);
// The active map's slider, its bound layers and its dated tile layers.
nlohmann::json slider_json(const Session& s);

CommandResult bind(Session& s, const nlohmann::json& params);
CommandResult unbind(Session& s, const nlohmann::json& params);
CommandResult fields(Session& s, const nlohmann::json& params);
CommandResult apply_time_slider(Session& s, const nlohmann::json& params);
CommandResult go_to(Session& s, const nlohmann::json& params);
CommandResult step(Session& s, const nlohmann::json& params);
CommandResult info(Session& s, const nlohmann::json& params);
// time.export: the slider's steps as an animated GIF or a ZIP of PNG frames.
CommandResult export_animation(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::time
