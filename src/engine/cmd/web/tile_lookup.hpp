// Finding a remembered tile layer again in the active map, and the credit
// line of Overture Maps data by theme.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "map/tile_layer.hpp"

namespace tolvane::engine {
class Session;
}

namespace tolvane::engine::cmd::tiles {

// The index of the active map's tile layer with the same settings nearest to
// `preferred` (the earlier one on equal distance); none when none matches.
std::optional<size_t> find_tile_layer_near(const Session& s, const map::TileLayer& wanted, size_t preferred);

}  // namespace tolvane::engine::cmd::tiles

namespace tolvane::engine::cmd::catalogs {

std::string_view overture_attribution(std::string_view theme);

}  // namespace tolvane::engine::cmd::catalogs
