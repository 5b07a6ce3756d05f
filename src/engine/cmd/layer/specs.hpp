// The layer command module: adding data, the layer selection, flags, zoom,
// definition queries and labels. Its command list keeps every row in the
// order the ribbon lists them; rows whose run is not built yet carry no run
// and stay out of the registry.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/dataset.hpp"
#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::layer {

std::span<const CommandSpec> specs();

// --- enabled checks of this module ---
std::optional<std::string> needs_streamed_source(const Session& s);
std::optional<std::string> needs_line_layer(const Session& s);
std::optional<std::string> needs_point_layer(const Session& s);
std::optional<std::string> needs_line_or_point_layer(const Session& s);
std::optional<std::string> needs_polygons(const Session& s);

// --- adding layers ---
// Layer names compare by length, then bytewise with ASCII letters folded.
bool same_layer_name(std::string_view a, std::string_view b);
// "Roads", then "Roads (2)", "Roads (3)" ... against the active map's layers.
std::string unique_layer_name(const Session& s, std::string_view name);
// Puts the dataset on top of the active map (made when missing) under a
// unique name and makes it the active layer.
uint32_t add_layer(Session& s, data::Dataset ds);
// A loaded dataset with its reader notes: a table without geometry goes to the
// project's standalone tables, anything else becomes a layer; the view is
// fitted to the first layer of an empty map.
nlohmann::json add_dataset(Session& s, const nlohmann::json& params, data::Dataset ds,
                           const std::vector<std::string>& notes);

CommandResult add_data(Session& s, const nlohmann::json& params);
bool is_geojson_path(std::string_view path);

// --- selection, flags, zoom, query, labels ---
std::expected<std::vector<uint32_t>, std::string> resolve_layers(const Session& s,
                                                                 const nlohmann::json& params);
std::vector<uint32_t> current_selection(const Session& s);
CommandResult select(Session& s, const nlohmann::json& params);
CommandResult visibility(Session& s, const nlohmann::json& params);
CommandResult selectable(Session& s, const nlohmann::json& params);
CommandResult expand(Session& s, const nlohmann::json& params);
CommandResult zoom_to(Session& s, const nlohmann::json& params);
CommandResult definition_query(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::layer

namespace tolvane::engine::cmd::labels {

CommandResult enable(Session& s, const nlohmann::json& params);
CommandResult field(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::labels
