// Raster to PMTiles and Vector to PMTiles: the project tiles the layer, the
// tool checks the zooms, names the archive and hands it back as a file.
#pragma once

#include <cstdint>

#include "analysis/tool.hpp"

namespace tolvane::analysis::pmtiles {
std::expected<uint8_t, std::string> zoom_param(const nlohmann::json& params, const char* key);
std::string archive_name(const nlohmann::json& params, std::string_view name);
}  // namespace tolvane::analysis::pmtiles

namespace tolvane::analysis::gp_tools {
ToolOutcome raster_to_pmtiles(const InputProvider& provider, const nlohmann::json& params);
ToolOutcome vector_to_pmtiles(const InputProvider& provider, const nlohmann::json& params);
}  // namespace tolvane::analysis::gp_tools
