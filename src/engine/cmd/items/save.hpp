// Single items of a project written to files of their own: a map, a layer,
// the style gallery, the custom colour ramps, a task, a map's bookmarks and a
// project template, each the compact record the project file writes for it,
// with web addresses stripped of credentials.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::map {
struct Layer;
struct Map;
}  // namespace tolvane::map

namespace tolvane::engine {
struct Project;
}

namespace tolvane::engine::cmd::items {

// The bytes of one item kind ("map", "layer", "styles", "ramps", "template",
// "task", "bookmarks" or a package kind) from the
// open project; never changes it.
std::expected<std::string, std::string> save_item(const Session& s, std::string_view kind,
                                                  const nlohmann::json& params);
// save_item written atomically to params "path": {"path", "bytes"}.
CommandResult save_to_path(Session& s, std::string_view kind, const nlohmann::json& params);
// A file-name stem from an item's name; "project" when nothing but blanks is left.
std::string file_stem(std::string_view name);
// The raster bytes one item file may carry, shared by all its layers.
inline constexpr uint64_t kRasterFileBudget = 536'870'912;  // 512 MiB
// A copy of the layer whose raster file travels inside it (its bytes kept,
// the path dropped) when the file reads and fits the budget, which it lowers;
// otherwise a plain copy that keeps the path.
tolvane::map::Layer embed_raster_file(const tolvane::map::Layer& layer, uint64_t& budget);
// A copy of the map with every layer through embed_raster_file, in order.
tolvane::map::Map map_for_file(const tolvane::map::Map& m, uint64_t& budget);
// The project without its data: no features, rows, history or embedded pixels.
Project template_project(const Project& p);

CommandResult save_map(Session& s, const nlohmann::json& params);
CommandResult save_layer(Session& s, const nlohmann::json& params);
CommandResult save_styles(Session& s, const nlohmann::json& params);
CommandResult save_ramps(Session& s, const nlohmann::json& params);
CommandResult save_task(Session& s, const nlohmann::json& params);
CommandResult save_template(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::items
