// The shared enabled checks of command specs: nothing when the command can run
// now, else the fixed reason shown after the command's label.
#pragma once

#include <optional>
#include <string>

namespace tolvane::engine {
class Session;
}

namespace tolvane::engine::cmd::enabled {

std::optional<std::string> always(const Session&);
std::optional<std::string> needs_active_layer(const Session& s);
std::optional<std::string> needs_layers(const Session& s);
std::optional<std::string> needs_selection(const Session& s);
std::optional<std::string> needs_feature_layer(const Session& s);
// Editing on in the active map, and a feature layer active in it.
std::optional<std::string> needs_editable_feature_layer(const Session& s);
// Editing on in the active map, and some layer of it with a selection.
std::optional<std::string> needs_editable_selection(const Session& s);

}  // namespace tolvane::engine::cmd::enabled
