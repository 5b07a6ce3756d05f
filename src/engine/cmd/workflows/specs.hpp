// The workflow command module: the geoprocessing environment, the model
// builder, command scripts and the analysis and data workflows. Rows whose
// run is not built carry no run and stay out of the registry.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/dataset.hpp"
#include "engine/command_spec.hpp"
#include "engine/model.hpp"

namespace tolvane::engine::cmd::workflows {

std::span<const CommandSpec> specs();

CommandResult gp_env(Session& s, const nlohmann::json& params);
CommandResult gallery(Session& s, const nlohmann::json& params);
CommandResult data_profile(Session& s, const nlohmann::json& params);
CommandResult data_explore(Session& s, const nlohmann::json& params);
CommandResult data_similar(Session& s, const nlohmann::json& params);
CommandResult data_convert(Session& s, const nlohmann::json& params);
CommandResult simulate(Session& s, const nlohmann::json& params);

// "name" trimmed and cut to 200 characters when it is a text not empty after
// trimming, else the fallback.
std::string output_name(const nlohmann::json& params, std::string_view fallback);

// The layer named by "layer" (else the active layer); raster layers refused.
std::expected<const Layer*, std::string> resolve_feature_layer(const Session& s, const nlohmann::json& params);
// The numeric fields "fields" names (in its order, repeats kept), else every numeric field.
std::expected<std::vector<size_t>, std::string> numeric_fields_param(const nlohmann::json& params,
                                                                     const data::Dataset& ds);

}  // namespace tolvane::engine::cmd::workflows
