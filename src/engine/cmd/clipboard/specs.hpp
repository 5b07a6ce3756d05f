// The clipboard command module: copying, cutting and pasting features and
// copying a layer's file path or address.
#pragma once

#include <span>

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "data/dataset.hpp"

#include "engine/command_spec.hpp"

namespace tolvane::engine::cmd::clipboard {

std::span<const CommandSpec> specs();

CommandResult copy(Session& s, const nlohmann::json& params);
CommandResult cut(Session& s, const nlohmann::json& params);
CommandResult paste(Session& s, const nlohmann::json& params);
CommandResult paste_special(Session& s, const nlohmann::json& params);

// The selected features of the source layer into the clipboard, with the
// copy's answer ("copied", "layer", "text").
CommandResult copy_selection(Session& s);
// The features to paste: the "text" parameter read as GeoJSON, else the clipboard.
std::expected<data::Dataset, std::string> pasted_dataset(const Session& s, const nlohmann::json& params);
// A pasted value as a layer field of that type holds it.
data::Value coerce_value(const data::Value& v, data::FieldType ty);

// layer.copyPath: the layer's file path or source address, without credentials.
CommandResult copy_path(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::clipboard
