// Guided tasks: steps that each run one engine command, made by hand, from
// the geoprocessing history or from a task file, edited step by step and run
// as one undo step. Steps that touch files run only in tasks made in this
// session.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"
#include "engine/project.hpp"

namespace tolvane::engine::cmd::task {

// params "step" as a whole JSON number from 0.
std::expected<size_t, std::string> step_param(const nlohmann::json& params);
// A "gp.run" step that repeats a successful run of the history.
std::optional<TaskStep> step_from_history(const GpRecord& record);

CommandResult new_task(Session& s, const nlohmann::json& params);
CommandResult add_step(Session& s, const nlohmann::json& params);
CommandResult edit_step(Session& s, const nlohmann::json& params);
CommandResult move_step(Session& s, const nlohmann::json& params);
CommandResult remove_step(Session& s, const nlohmann::json& params);
CommandResult run(Session& s, const nlohmann::json& params);
CommandResult remove(Session& s, const nlohmann::json& params);
CommandResult import(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::task
