#include "engine/cmd/layer/field_setters.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "engine/cmd/shared.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

template <typename T>
CommandResult set_field(Session& s, const nlohmann::json& params, T map::Layer::*field, T value) {
  auto l = target_layer(s, params);
  if (!l) return std::unexpected(l.error());
  (*l)->*field = std::move(value);
  return nlohmann::json(nullptr);
}

}  // namespace

CommandResult set_priority(Session& s, const nlohmann::json& params, int32_t value) {
  return set_field(s, params, &map::Layer::priority, value);
}
CommandResult set_blend(Session& s, const nlohmann::json& params, uint8_t value) {
  return set_field(s, params, &map::Layer::blend, value);
}
CommandResult set_aggregation(Session& s, const nlohmann::json& params, std::optional<map::Aggregation> value) {
  return set_field(s, params, &map::Layer::aggregation, std::move(value));
}
CommandResult set_mask(Session& s, const nlohmann::json& params, std::optional<std::string> value) {
  return set_field(s, params, &map::Layer::mask, std::move(value));
}
CommandResult set_display_filters(Session& s, const nlohmann::json& params, std::vector<map::DisplayFilter> value) {
  return set_field(s, params, &map::Layer::display_filters, std::move(value));
}
CommandResult set_extrusion(Session& s, const nlohmann::json& params, std::optional<map::Extrusion> value) {
  return set_field(s, params, &map::Layer::extrusion, std::move(value));
}

}  // namespace tolvane::engine::cmd::layer
