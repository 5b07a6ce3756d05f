#include "analysis/describe.hpp"

#include "analysis/builtin_table.hpp"
#include "analysis/registry.hpp"

namespace tolvane::analysis {

nlohmann::json tool_entry(const ToolSpec& tool) {
  auto params = nlohmann::json::array();
  for (const auto& p : tool.params)
    params.push_back({{"name", p.name}, {"label", p.label}, {"required", p.required},
                      {"kind", kind_text(p.kind)}});
  return {{"id", tool.id}, {"name", tool.label}, {"toolbox", tool.category},
          {"summary", tool.description}, {"params", std::move(params)}};
}

nlohmann::json tool_listing() {
  auto registered = registered_tools();
  auto out = nlohmann::json::array();
  for (const auto& t : builtin_tools()) out.push_back(tool_entry(t));
  for (const auto* t : registered) out.push_back(tool_entry(*t));
  return out;
}

}  // namespace tolvane::analysis
