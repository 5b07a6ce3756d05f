#include "engine/cmd/enabled.hpp"

#include <algorithm>

#include "engine/session.hpp"

namespace tolvane::engine::cmd::enabled {
namespace {
constexpr const char* kSelectLayer = "select a layer in the Layers pane first";
constexpr const char* kEditingOff = "editing is turned off (Edit \u203a Edit)";
}

std::optional<std::string> always(const Session&) { return std::nullopt; }

std::optional<std::string> needs_active_layer(const Session& s) {
  if (s.active_layer && s.active_map().layer_by_id(*s.active_layer)) return std::nullopt;
  return kSelectLayer;
}

std::optional<std::string> needs_layers(const Session& s) {
  if (!s.active_map().layers.empty()) return std::nullopt;
  return "the map has no layers";
}

std::optional<std::string> needs_selection(const Session& s) {
  const auto& layers = s.active_map().layers;
  if (std::any_of(layers.begin(), layers.end(), model::has_selection)) return std::nullopt;
  return "nothing is selected";
}

std::optional<std::string> needs_feature_layer(const Session& s) {
  const Layer* l = s.active_layer ? s.active_map().layer_by_id(*s.active_layer) : nullptr;
  if (!l) return kSelectLayer;
  if (model::is_raster(*l)) return "this works on feature layers, not rasters";
  return std::nullopt;
}

std::optional<std::string> needs_editable_feature_layer(const Session& s) {
  if (!s.active_map().editing.settings.enabled) return kEditingOff;
  return needs_feature_layer(s);
}

std::optional<std::string> needs_editable_selection(const Session& s) {
  if (!s.active_map().editing.settings.enabled) return kEditingOff;
  return needs_selection(s);
}

}  // namespace tolvane::engine::cmd::enabled
