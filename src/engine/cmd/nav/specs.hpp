// The navigation command module: fitting the active map's view to the data,
// to the world or to a box, fixed zooms and stepping through the view
// history. Rows whose run is not built yet carry no run and stay out of the
// registry.
#pragma once

#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"
#include "geom/extent.hpp"

namespace tolvane::engine::cmd::nav {

inline constexpr geom::Extent kWorldBox{-170, -58, 180, 78};

std::span<const CommandSpec> specs();

// Fits the active map (made when missing) to a longitude/latitude box at the
// viewport size and records the view; an empty or inverted box changes nothing.
void navigate_active_map(Session& s, const geom::Extent& box);

// A JSON array of exactly four numbers, west before east and south before north.
std::optional<geom::Extent> extent_param(const nlohmann::json& v);

CommandResult zoom_full(Session& s, const nlohmann::json& params);
CommandResult zoom_in(Session& s, const nlohmann::json& params);
CommandResult zoom_out(Session& s, const nlohmann::json& params);
CommandResult prev_extent(Session& s, const nlohmann::json& params);
CommandResult next_extent(Session& s, const nlohmann::json& params);
CommandResult zoom_world(Session& s, const nlohmann::json& params);
CommandResult extent(Session& s, const nlohmann::json& params);
CommandResult zoom_to_extent(Session& s, const nlohmann::json& params);
std::optional<std::string> can_go_back(const Session& s);
std::optional<std::string> can_go_forward(const Session& s);

}  // namespace tolvane::engine::cmd::nav
