// Single items of a project written to files of their own: a map, a layer,
// the custom colour ramps and a project template, each the compact record the
// project file writes for it, with web addresses stripped of credentials.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"

namespace tolvane::engine {
struct Project;
}

namespace tolvane::engine::cmd::items {

// The bytes of one item kind ("map", "layer", "ramps", "template") from the
// open project; never changes it.
std::expected<std::string, std::string> save_item(const Session& s, std::string_view kind,
                                                  const nlohmann::json& params);
// save_item written atomically to params "path": {"path", "bytes"}.
CommandResult save_to_path(Session& s, std::string_view kind, const nlohmann::json& params);
// A file-name stem from an item's name; "project" when nothing but blanks is left.
std::string file_stem(std::string_view name);
// The project without its data: no features, rows, history or embedded pixels.
Project template_project(const Project& p);

CommandResult save_map(Session& s, const nlohmann::json& params);
CommandResult save_layer(Session& s, const nlohmann::json& params);
CommandResult save_ramps(Session& s, const nlohmann::json& params);
CommandResult save_template(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::items
