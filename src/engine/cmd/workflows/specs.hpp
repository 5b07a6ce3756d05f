// The workflow command module: the geoprocessing environment, the model
// builder, command scripts and the analysis and data workflows. Rows whose
// run is not built carry no run and stay out of the registry.
#pragma once

#include <span>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::workflows {

std::span<const CommandSpec> specs();

CommandResult gp_env(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::workflows
