// How the active map is shown: its projection (Web Mercator, the globe, a
// preset with its parameters or a coordinate system by code), the list of
// projections offered, the graticule switch and reloading web layers.
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/nav/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/session.hpp"
#include "map/projection/setting_text.hpp"
#include "map/projection/spec.hpp"
#include "tiles/cache/tile_cache.hpp"

namespace tolvane::engine::cmd::nav {

using nlohmann::json;

namespace {

json projection_json(const Map& m) {
  return json{{"projection", map::projection_id(m.projection)}, {"label", map::projection_label(m.projection)}};
}

}  // namespace

CommandResult projection(Session& s, const json& params) {
  std::vector<std::pair<std::string, double>> given;
  for (const char* key : {"lon_0", "lat_1", "lat_2"}) {
    if (!params.is_object() || !params.contains(key)) continue;
    const json& v = params[key];
    if (v.is_null()) continue;
    if (!v.is_number()) return std::unexpected(fmt::format("{} is a number of degrees", key));
    given.emplace_back(key, v.get<double>());
  }
  Map& m = s.active_map_mut();
  const json* type = params.is_object() && params.contains("type") && params["type"].is_string() ? &params["type"]
                                                                                                : nullptr;
  map::ProjectionSetting setting;
  if (!given.empty()) {
    const std::string base = type ? type->get<std::string>() : map::projection_id(m.projection);
    auto preset = map::projection::parse_preset_parameters(base);
    if (auto* message = std::get_if<std::string>(&preset)) return std::unexpected(*message);
    auto* request = std::get_if<map::PresetRequest>(&preset);
    if (!request) {
      auto named = map::parse_projection_setting(base);
      std::string name = named ? map::projection_label(*named) : base;
      return std::unexpected(fmt::format("only presets take lon_0, lat_1 and lat_2, not {}", name));
    }
    std::vector<std::pair<std::string, double>> merged = request->parameters;
    for (const auto& [key, value] : given) {
      std::erase_if(merged, [&](const auto& p) { return p.first == key; });
      merged.emplace_back(key, value);
    }
    auto parsed = map::parse_projection_setting(map::projection::append_parameters(request->preset, merged));
    if (!parsed) return std::unexpected(parsed.error());
    setting = std::move(*parsed);
  } else if (type) {
    auto parsed = map::parse_projection_setting(type->get_ref<const std::string&>());
    if (!parsed) return std::unexpected(parsed.error());
    setting = std::move(*parsed);
  } else {
    setting = m.projection.kind == map::ProjectionSetting::Kind::Globe ? map::ProjectionSetting::web_mercator()
                                                                      : map::ProjectionSetting::globe();
  }
  m.set_projection(std::move(setting));
  return projection_json(m);
}

CommandResult projections(Session&, const json&) {
  json out = json::array();
  out.push_back({{"id", "mercator"}, {"label", "Web Mercator"}});
  out.push_back({{"id", "globe"}, {"label", "Globe"}});
  for (const auto& p : map::projection::presets()) out.push_back({{"id", p.id}, {"label", p.name}});
  return out;
}

CommandResult graticule(Session& s, const json& params) {
  Map& m = s.active_map_mut();
  const std::string_view stored = m.graticule.settings;
  const bool on = !(stored == "off" || stored == "false");
  const bool want = params::get_bool(params, "on").value_or(!on);
  m.graticule.settings = want ? "" : "off";
  return json(nullptr);
}

CommandResult reload_web_layers(Session&, const json&) {
  tiles::TileCache::clear_all();
  return json{{"generation", tiles::TileCache::generation()}};
}

}  // namespace tolvane::engine::cmd::nav
