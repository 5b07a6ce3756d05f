// Readers shared by the style commands that act on one class of a classed
// renderer ("value", "index", "other") or take a font character ("char"), and
// the runs of the commands that edit a layer's or a class's fills and strokes.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "data/value.hpp"
#include "engine/command_spec.hpp"
#include "map/symbology/renderer.hpp"

namespace tolvane::engine::cmd::layer {

// The class a command names; none when the parameters name no class.
using ClassSelector = std::optional<map::ClassKey>;

// "value" (a Unique Values class), "index" (a Graduated Colors class) or
// "other": true (<all other values>).
std::expected<ClassSelector, std::string> class_selector(const nlohmann::json& params);
// "char": the first character of a non-empty text; none when absent or null.
std::expected<std::optional<std::string>, std::string> char_param(const nlohmann::json& params);
// The display text a number names a class by (7 and 7.0 both give "7").
std::string value_text(const data::Value& v);

CommandResult class_style(Session& s, const nlohmann::json& params);
CommandResult fill_layers(Session& s, const nlohmann::json& params);
CommandResult line_strokes(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::layer
