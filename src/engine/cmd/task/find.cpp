#include "engine/cmd/task/find.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"

namespace tolvane::engine::cmd::task {

std::expected<const Task*, std::string> find(const std::vector<Task>& tasks, const nlohmann::json& params) {
  if (params.is_object()) {
    if (auto it = params.find("task"); it != params.end() && it->is_string()) {
      const auto& name = it->get_ref<const std::string&>();
      for (const auto& t : tasks)
        if (data::text::iequals_ascii(t.name, name)) return &t;
      return std::unexpected(fmt::format("no task '{}'", name));
    }
  }
  if (tasks.empty()) return std::unexpected(std::string("the project has no tasks"));
  return &tasks.back();
}

}  // namespace tolvane::engine::cmd::task
