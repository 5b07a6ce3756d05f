// The web tile layer command module: adding, removing, changing, listing,
// picking, expanding and zooming to a map's web tile layers, their parameter
// reading and the JSON form they are listed in.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"
#include "geom/extent.hpp"
#include "map/tile_layer.hpp"

namespace tolvane::engine::cmd::tiles {

inline constexpr size_t kMaxTileLayers = 32;

std::span<const CommandSpec> specs();

// Nothing when no "index", "name" or "id" is given.
std::expected<std::optional<size_t>, std::string> find_tile_layer(const Session& s, const nlohmann::json& params);

struct CoverageUnknown {};
using Coverage = std::variant<geom::Extent, CoverageUnknown>;
std::expected<Coverage, std::string> tile_layer_bounds(const map::TileLayer& layer);
std::expected<geom::Extent, std::string> zoom_to_tile_layer(Session& s, size_t index);

std::expected<std::vector<map::TileLegend>, std::string> parse_legends(const nlohmann::json& v);

nlohmann::json tile_layer_json(const map::TileLayer& layer, size_t index, const Session& s, bool redact,
                               std::optional<size_t> picked);
nlohmann::json tile_layers_json(const Session& s, bool redact);

// The new layer read from "map.addTiles" parameters, with its placement flags.
struct NewTileLayer {
  map::TileLayer layer;
  bool replace = false;
  bool view = false;
  bool top = false;
  bool dated = false;
};
std::expected<NewTileLayer, std::string> read_tile_params(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::tiles

namespace tolvane::engine::cmd::map_tiles {

CommandResult add_tiles(Session& s, const nlohmann::json& params);
CommandResult remove_tiles(Session& s, const nlohmann::json& params);
CommandResult set_tiles(Session& s, const nlohmann::json& params);
CommandResult tiles(Session& s, const nlohmann::json& params);
CommandResult expand_tiles(Session& s, const nlohmann::json& params);
CommandResult select_tiles(Session& s, const nlohmann::json& params);
CommandResult zoom_to_tiles(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::map_tiles
