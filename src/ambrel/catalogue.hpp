// The Ambrel tools as registry tools: each manifest of the runner's
// "manifests" answer becomes a ToolSpec of the provider "ambrel" (ids
// "ambrel:{id}", categories under "Ambrel › "), and the run path's table of
// what each tool's parameters are (role, data kind, default), outputs too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/tool.hpp"

namespace tolvane::ambrel {

enum class AmbrelRole : uint8_t { Input, Output, Parameter };
enum class AmbrelDataKind : uint8_t { Raster, Vector, Table, Lidar, Text, Json, File, Bool, Number, Other };

struct AmbrelParam {
  std::string name;
  std::optional<nlohmann::json> default_value;  // optional parameters only
  AmbrelRole role = AmbrelRole::Parameter;
  AmbrelDataKind kind = AmbrelDataKind::Other;
};

struct AmbrelToolInfo {
  std::string category;
  std::vector<AmbrelParam> params;
};

using ToolInfoTable = std::unordered_map<std::string, AmbrelToolInfo>;

inline constexpr std::string_view kProvider = "ambrel";
inline constexpr std::string_view kIdPrefix = "ambrel:";

// The provider's list handler: asks the runner every time, never fails.
std::vector<analysis::ToolSpec> list_tools();
std::optional<analysis::ToolSpec> describe_tools(const nlohmann::json& manifest, ToolInfoTable& table);
std::vector<std::string> choice_values(const nlohmann::json* options);
// Every "_" a space, the first character upper-cased ("ß" becomes "SS").
std::string label_from_name(std::string_view name);

// The latest build's entry for a runner tool id (without "ambrel:").
std::optional<AmbrelToolInfo> tool_info(std::string_view id);

}  // namespace tolvane::ambrel
