// Display options of the active map that live only while it is open: the
// colour-vision simulation, the display type, the navigator and the
// navigation mode. None of them is saved with the project.
#include <array>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/params.hpp"
#include "engine/cmd/view/specs.hpp"
#include "engine/session.hpp"
#include "map/view_names.hpp"

namespace tolvane::engine::cmd::view {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 5> kColorVision = {"normal", "protanopia", "deuteranopia", "tritanopia",
                                                          "achromatopsia"};

// "mode" as a text; any other kind counts as missing.
std::optional<std::string> mode_text(const json& params) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find("mode");
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

CommandResult mode_required() { return std::unexpected(std::string("mode is required")); }

}  // namespace

CommandResult color_vision(Session& s, const json& params) {
  auto mode = mode_text(params);
  if (!mode) return mode_required();
  auto parsed = map::view::parse_color_vision(*mode);
  if (!parsed) return std::unexpected(fmt::format("unknown colour vision '{}'", *mode));
  s.active_map_mut().view.color_vision = *parsed;
  return json{{"mode", std::string(kColorVision[static_cast<size_t>(*parsed)])}};
}

CommandResult display_type(Session& s, const json& params) {
  auto mode = mode_text(params);
  if (!mode) return mode_required();
  if (*mode != "quality" && *mode != "speed") return std::unexpected(fmt::format("unknown display type '{}'", *mode));
  s.active_map_mut().view.display_speed = *mode == "speed";
  return json{{"mode", *mode}};
}

CommandResult navigator(Session& s, const json& params) {
  auto on = params::get_bool(params, "on");
  map::ViewSettings& v = s.active_map_mut().view;
  v.navigator = on.value_or(!v.navigator);
  return json{{"navigator", v.navigator}};
}

CommandResult navigation(Session& s, const json& params) {
  auto mode = mode_text(params);
  if (!mode) return mode_required();
  if (*mode != "planar" && *mode != "firstPerson")
    return std::unexpected(fmt::format("unknown navigation mode '{}'", *mode));
  Map& m = s.active_map_mut();
  if (*mode == "planar") {
    m.view.first_person = false;
    // First-person walking on a globe has no planar counterpart: flatten the
    // view while keeping its place.
    if (m.projection.kind == map::ProjectionSetting::Kind::Globe)
      m.set_projection(map::ProjectionSetting::web_mercator());
  } else {
    m.view.first_person = true;
  }
  return json{{"mode", *mode}};
}

}  // namespace tolvane::engine::cmd::view
