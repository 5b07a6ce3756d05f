// Which task of the project a task command works on.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/records/task_job.hpp"

namespace tolvane::engine::cmd::task {

// params "task" as a text names a task (first match, ASCII case ignored, not
// trimmed); otherwise the project's last task.
std::expected<const Task*, std::string> find(const std::vector<Task>& tasks, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::task
