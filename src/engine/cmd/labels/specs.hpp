// The labels command module: the map-wide label switches and the font list,
// and the label classes of a layer with their placement, ranges and
// expressions. Rows whose run is not built yet carry no run and stay out of
// the registry.
#pragma once

#include "engine/cmd/shared.hpp"

#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/command_spec.hpp"
#include "engine/model.hpp"

namespace tolvane::engine::cmd::labels {

std::span<const CommandSpec> specs();

// --- shared by the class commands ---
// The name to store (cut to 100 characters) unless it is empty or another
// class (not `ignore`) has it, ASCII case ignored.
std::expected<std::string, std::string> validate_class_name(const map::Labeling& labeling, std::string_view name,
                                                            std::optional<std::string_view> ignore);
// The position of a class other than Default among the further classes.
std::expected<size_t, std::string> class_position(const map::Labeling& labeling, std::string_view name);
// A where clause: none (key absent), a cleared one (empty optional) or a text.
using WhereParam = std::optional<std::optional<std::string>>;
std::expected<WhereParam, std::string> where_param(const nlohmann::json& params, const Layer& layer);
// The layer "layer" names (or the active layer) in the active map for writing.
using cmd::target_layer;

CommandResult lock(Session& s, const nlohmann::json& params);
CommandResult pause(Session& s, const nlohmann::json& params);
CommandResult view_unplaced(Session& s, const nlohmann::json& params);
CommandResult fonts(Session& s, const nlohmann::json& params);
CommandResult scale_range(Session& s, const nlohmann::json& params);
CommandResult distance_range(Session& s, const nlohmann::json& params);
CommandResult placement(Session& s, const nlohmann::json& params);
CommandResult class_add(Session& s, const nlohmann::json& params);
CommandResult class_remove(Session& s, const nlohmann::json& params);
CommandResult class_clear(Session& s, const nlohmann::json& params);
CommandResult class_rename(Session& s, const nlohmann::json& params);
CommandResult class_update(Session& s, const nlohmann::json& params);
CommandResult class_move(Session& s, const nlohmann::json& params);
CommandResult by(Session& s, const nlohmann::json& params);
// labels.convert: the layer's labels as a new point layer of annotations.
CommandResult convert(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::labels
