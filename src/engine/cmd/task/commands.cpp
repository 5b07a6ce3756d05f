#include "engine/cmd/task/commands.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/gp/specs.hpp"
#include "engine/cmd/items/document.hpp"
#include "engine/cmd/items/touches_files.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/task/find.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::task {
namespace {

using nlohmann::json;
using data::text::iequals_ascii;

constexpr size_t kMaxSteps = 200;
constexpr size_t kNameChars = 200;
constexpr size_t kDescriptionChars = 2000;
constexpr size_t kTitleChars = 200;
constexpr size_t kInstructionChars = 4000;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

const std::string* text_of(const json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string lower(std::string_view s) { return data::text::ascii_lower(s); }

// The task params name, for the commands that change it.
std::expected<Task*, std::string> find_mut(Session& s, const json& params) {
  auto t = find(s.project.tasks, params);
  if (!t) return std::unexpected(t.error());
  return const_cast<Task*>(*t);
}

std::expected<size_t, std::string> whole_number(const json& params, const char* key) {
  const json* v = params.is_object() && params.contains(key) ? &params[key] : nullptr;
  if (!v || v->is_null()) return fail(fmt::format("{} is required", key));
  if (v->is_number_unsigned()) return static_cast<size_t>(v->get<uint64_t>());
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<size_t>(v->get<int64_t>());
  return fail(fmt::format("{} must be a whole number from 0, not {}", key, v->dump()));
}

std::string out_of_range(const Task& t) { return fmt::format("{} has {} steps", t.name, t.steps.size()); }

// Cleared however the run ends.
struct RunningFlag {
  bool& flag;
  explicit RunningFlag(bool& f) : flag(f) { flag = true; }
  ~RunningFlag() { flag = false; }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;
};

}  // namespace

std::expected<size_t, std::string> step_param(const json& params) { return whole_number(params, "step"); }

std::optional<TaskStep> step_from_history(const GpRecord& record) {
  if (!record.ok) return std::nullopt;
  auto id = gp::canonical_tool_id(record.tool);
  if (!id) return std::nullopt;
  json stored = json::parse(record.stored, nullptr, false);
  TaskStep step;
  step.title = record.tool;
  if (stored.is_object())
    if (auto m = stored.find("messages"); m != stored.end() && m->is_array() && !m->empty() && (*m)[0].is_string())
      step.instructions = (*m)[0].get<std::string>();
  json run_params = stored.is_object() && stored.contains("params") ? stored["params"] : json(nullptr);
  step.command = "gp.run";
  step.params = json{{"tool", *id}, {"params", std::move(run_params)}};
  return step;
}

CommandResult new_task(Session& s, const json& params) {
  std::string base = "Task";
  if (const auto* n = text_of(params, "name"))
    if (auto t = data::text::trim(*n); !t.empty()) base = std::string(t);
  base = std::string(data::utf8::first_chars(base, kNameChars));

  const bool has_steps = params.is_object() && params.contains("steps");
  const bool from_history = params::get_bool(params, "fromHistory").value_or(false);
  std::vector<TaskStep> steps;
  if (has_steps) {
    auto read = records::task_steps_from_json(params["steps"]);
    if (!read) return fail("steps: " + read.error());
    steps = std::move(*read);
  } else if (from_history) {
    for (const auto& rec : s.project.gp_history)
      if (auto step = step_from_history(rec)) steps.push_back(std::move(*step));
  }
  for (const auto& step : steps)
    if (!s.find_spec(step.command))
      return fail(fmt::format("step '{}' runs an unknown command '{}'", step.title, step.command));

  std::string name = base;
  auto taken = [&](std::string_view n) {
    return std::ranges::any_of(s.project.tasks, [&](const Task& t) { return iequals_ascii(t.name, n); });
  };
  for (uint64_t n = 2; taken(name); ++n) name = fmt::format("{} {}", base, n);

  const bool from_outside = params::get_bool(params, "imported").value_or(false) ||
                            (from_history && !has_steps && s.opened_history_len != 0);
  if (!from_outside) s.made_tasks.insert(lower(name));

  Task task;
  task.name = name;
  if (const auto* d = text_of(params, "description"))
    task.description = std::string(data::utf8::first_chars(*d, kDescriptionChars));
  if (steps.size() > kMaxSteps) steps.resize(kMaxSteps);
  task.steps = std::move(steps);
  s.project.tasks.push_back(std::move(task));
  return json{{"task", name}};
}

CommandResult add_step(Session& s, const json& params) {
  auto step = records::task_step_from_json(params);
  if (!step) return fail("a step needs a title and a command: " + step.error());
  if (step->command.starts_with("task.") || !s.find_spec(step->command))
    return fail(fmt::format("'{}' can't be a task step", step->command));
  auto t = find_mut(s, params);
  if (!t) return fail(t.error());
  if ((*t)->steps.size() >= kMaxSteps) return fail("a task has at most 200 steps");
  (*t)->steps.push_back(std::move(*step));
  return json{{"steps", (*t)->steps.size()}};
}

CommandResult edit_step(Session& s, const json& params) {
  const std::string* title = text_of(params, "title");
  const std::string* instructions = text_of(params, "instructions");
  if (!title && !instructions) return fail("title or instructions is required");
  if (title && data::text::trim(*title).empty()) return fail("a step needs a title");
  auto at = step_param(params);
  if (!at) return fail(at.error());
  auto t = find_mut(s, params);
  if (!t) return fail(t.error());
  Task& task = **t;
  if (*at >= task.steps.size()) return fail(out_of_range(task));
  TaskStep& step = task.steps[*at];
  std::string new_title =
      title ? std::string(data::utf8::first_chars(data::text::trim(*title), kTitleChars)) : step.title;
  std::string new_instructions =
      instructions ? std::string(data::utf8::first_chars(*instructions, kInstructionChars)) : step.instructions;
  if (new_title == step.title && new_instructions == step.instructions)
    return fail(fmt::format("step {} already reads so", *at));
  step.title = std::move(new_title);
  step.instructions = std::move(new_instructions);
  return json{{"step", *at}};
}

CommandResult move_step(Session& s, const json& params) {
  auto to = whole_number(params, "to");
  if (!to) return fail(to.error());
  auto at = step_param(params);
  if (!at) return fail(at.error());
  auto t = find_mut(s, params);
  if (!t) return fail(t.error());
  auto& steps = (*t)->steps;
  if (*at >= steps.size() || *to >= steps.size()) return fail(out_of_range(**t));
  if (*at == *to) return fail(fmt::format("step {} is already there", *at));
  TaskStep moved = std::move(steps[*at]);
  steps.erase(steps.begin() + static_cast<ptrdiff_t>(*at));
  steps.insert(steps.begin() + static_cast<ptrdiff_t>(*to), std::move(moved));
  return json{{"step", *to}};
}

CommandResult remove_step(Session& s, const json& params) {
  auto at = step_param(params);
  if (!at) return fail(at.error());
  auto t = find_mut(s, params);
  if (!t) return fail(t.error());
  auto& steps = (*t)->steps;
  if (*at >= steps.size()) return fail(out_of_range(**t));
  steps.erase(steps.begin() + static_cast<ptrdiff_t>(*at));
  return json{{"steps", steps.size()}};
}

CommandResult remove(Session& s, const json& params) {
  const std::string* name = text_of(params, "task");
  if (!name) return fail("task is required");
  const size_t removed =
      std::erase_if(s.project.tasks, [&](const Task& t) { return iequals_ascii(t.name, *name); });
  s.made_tasks.erase(lower(*name));
  if (removed == 0) return fail(fmt::format("no task '{}'", *name));
  return json(nullptr);
}

CommandResult run(Session& s, const json& params) {
  if (s.task_running) return fail("a task is already running (a step can't run tasks, even through a script or notebook)");
  RunningFlag running(s.task_running);
  auto found = find(s.project.tasks, params);
  if (!found) return fail(found.error());
  const std::string name = (*found)->name;
  const std::vector<TaskStep> steps = (*found)->steps;

  std::vector<size_t> order;
  if (!params.is_object() || !params.contains("step") || params["step"].is_null()) {
    for (size_t i = 0; i < steps.size(); ++i) order.push_back(i);
  } else {
    auto at = step_param(params);
    if (!at) return fail(at.error());
    if (*at >= steps.size()) return fail(fmt::format("{} has {} steps", name, steps.size()));
    order.push_back(*at);
  }
  const bool made_here = s.made_tasks.contains(lower(name));

  json ran = json::array();
  bool any_skipped = false, mutated_without_skip = false;
  for (size_t i : order) {
    const TaskStep& step = steps[i];
    const size_t n = i + 1;
    if (step.command.starts_with("task.")) return fail(fmt::format("step {} would run another task", n));
    if (!made_here && items::step_touches_files(step.command, step.params))
      return fail(fmt::format("step {} ({}) reads or writes files or runs a script, which a task from a file can't "
                              "do; make a new task with that step to run it",
                              n, step.command));
    const CommandSpec* spec = s.find_spec(step.command);
    if (!spec || !spec->run) return fail(fmt::format("step {} runs an unknown command '{}'", n, step.command));
    if (step.params.is_object() && step.params.contains("layer"))
      if (auto id = s.resolve_layer(step.params)) s.active_layer = *id;
    if (spec->enabled)
      if (auto reason = spec->enabled(s)) return fail(fmt::format("step {} ({}): {}", n, step.command, *reason));
    s.no_undo_step = false;
    auto result = spec->run(s, step.params);
    if (!result) return fail(fmt::format("step {} ({}): {}", n, step.command, result.error()));
    if (s.no_undo_step) any_skipped = true;
    else if (spec->mutates) mutated_without_skip = true;
    ran.push_back(json{{"step", i}, {"title", step.title}, {"result", std::move(*result)}});
  }
  s.no_undo_step = any_skipped && !mutated_without_skip;
  return json{{"task", name}, {"ran", std::move(ran)}};
}

CommandResult import(Session& s, const json& params) {
  auto text = items::read_document(params);
  if (!text) return fail(text.error());
  auto task = records::read_task_text(*text);
  if (!task) return fail("not a Tarnwick task: " + task.error());
  for (size_t i = 0; i < task->steps.size(); ++i)
    if (items::step_touches_files(task->steps[i].command, task->steps[i].params))
      return fail(fmt::format("step {} ({}) reads or writes files or runs a script, which imported tasks can't do",
                              i + 1, task->steps[i].command));
  json steps = json::array();
  for (const auto& st : task->steps)
    steps.push_back(json{{"title", st.title}, {"instructions", st.instructions}, {"command", st.command},
                         {"params", st.params}});
  // Made as task.new makes it, inside this command's one undo step.
  return new_task(s, json{{"name", task->name},
                          {"description", task->description},
                          {"steps", std::move(steps)},
                          {"imported", true}});
}

}  // namespace tolvane::engine::cmd::task
