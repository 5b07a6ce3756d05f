// Guided tasks (steps that each name an engine command with its parameters)
// and work jobs, as the project file holds them; a task item file holds one
// task as its whole text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "geom/extent.hpp"
#include "map/records/json_io.hpp"

namespace tolvane::engine {

struct TaskStep {
  std::string title;
  std::string instructions;
  std::string command;
  nlohmann::json params;  // kept as read; null when absent
};

struct Task {
  std::string name;
  std::string description;
  std::vector<TaskStep> steps;
};

struct Job {
  uint32_t id = 0;
  std::string name;
  std::string description;
  std::string status;  // the job commands write "new", "in progress", "on hold" or "done"
  std::string assigned;
  std::optional<geom::Extent> extent;
  double created = 0;  // seconds since 1970 with the fraction
  double updated = 0;
};

namespace records {

TaskStep read_task_step(map::records::Reader& r);
Task read_task(map::records::Reader& r);
void write_task_step(const TaskStep& s, std::string& out);
void write_task(const Task& t, std::string& out);
// A step or a list of steps a command already parsed (its params, a "steps"
// value), read with the project file's rules; members other than the step's
// keys are passed over. The error is the reader's, without a place.
std::expected<TaskStep, std::string> task_step_from_json(const nlohmann::json& j);
std::expected<std::vector<TaskStep>, std::string> task_steps_from_json(const nlohmann::json& j);
// One task as a whole text, nothing but white space after it.
std::expected<Task, std::string> read_task_text(std::string_view text);

Job read_job(map::records::Reader& r);
void write_job(const Job& j, std::string& out);

}  // namespace records
}  // namespace tolvane::engine
