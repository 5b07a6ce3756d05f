// Finding and running geoprocessing tools: the built-in table first, then the
// tools that providers (plugins, the sibling suite) add at run time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/control.hpp"
#include "analysis/tool.hpp"

namespace tolvane::analysis {

using ProviderList = std::function<std::vector<ToolSpec>()>;
using ProviderRun =
    std::function<ToolOutcome(const ToolSpec&, const InputProvider&, const nlohmann::json&)>;

const ToolSpec* find_tool(std::string_view text);
std::vector<const ToolSpec*> registered_tools();
void register_provider(std::string name, ProviderList list, ProviderRun run);
void refresh_provider(std::string_view name);
std::vector<const ToolSpec*> provider_tools(std::string_view name);

struct ToolRunner {
  std::string provider;
  ProviderRun run;
};
std::optional<ToolRunner> tool_runner(const ToolSpec& tool);

ToolOutcome run(std::string_view id, const InputProvider& provider, const nlohmann::json& params);
ToolOutcome run_with_control(std::string_view id, const InputProvider& provider,
                             const nlohmann::json& params, std::shared_ptr<Control> control);

ToolOutcome external_suite_message(const InputProvider& provider, const nlohmann::json& params);

std::expected<std::vector<std::string>, std::string> parse_layer_names(const nlohmann::json& value);

// Where a listing failure is reported; none by default (the record is dropped).
void set_error_log(std::function<void(const std::string&)> sink);

}  // namespace tolvane::analysis
