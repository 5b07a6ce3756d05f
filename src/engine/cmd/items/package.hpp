// Packages: a ZIP archive carrying a project or one map with a read-me, so
// that it can be handed on and opened elsewhere. Made from copies; the open
// project is never changed.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::items {

std::expected<std::string, std::string> project_package(const Session& s);
// `mobile`: groups dissolved, hidden layers left out, geometry thinned by
// params "tolerance" (degrees, 0..1, default 0.001).
std::expected<std::string, std::string> map_package(const Session& s, bool mobile, const nlohmann::json& params);

// The geoprocessing history and the layers its successful runs made, as GeoJSON.
std::expected<std::string, std::string> results_package(const Session& s);

CommandResult package_project(Session& s, const nlohmann::json& params);
CommandResult package_results(Session& s, const nlohmann::json& params);
CommandResult package_map(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::items
