// Zonal Statistics: for each zone polygon, statistics of the raster cells
// whose centres lie inside it, as new fields of a copy of the zone layer.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "analysis/tool.hpp"

namespace tolvane::analysis::zonal {
enum class ZonalStat : uint8_t { Mean, Min, Max, Sum, Count, StdDev };
// The field-name ending of a statistic.
const char* kSuffixOf(ZonalStat s);
std::expected<std::vector<size_t>, std::string> parse_bands(const nlohmann::json* value, size_t band_count);
std::expected<std::vector<ZonalStat>, std::string> parse_stats(const nlohmann::json& params);
std::expected<std::vector<ZonalStat>, std::string> parse_stat_name(std::string_view name);
}  // namespace tolvane::analysis::zonal

namespace tolvane::analysis::gp_tools {
ToolOutcome zonal_stats(const InputProvider& provider, const nlohmann::json& params);
}  // namespace tolvane::analysis::gp_tools
