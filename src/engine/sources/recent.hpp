// The source a successful add-data command leaves in the recent list.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "engine/sources/source_lists.hpp"

namespace tolvane::engine::sources {

// None for commands that add no source, or when a required value is missing.
std::optional<SourceEntry> recent_source_for(std::string_view id, const nlohmann::json& params);

}  // namespace tolvane::engine::sources
