// How the active map is seen: effects, terrain, scene and display options and
// the camera. Parameters are read in full before the map is changed.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/diagnostics/sanitize.hpp"
#include "data/text.hpp"
#include "engine/cmd/layer/field_setters.hpp"
#include "engine/cmd/nav/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/view/specs.hpp"
#include "engine/session.hpp"
#include "map/projection/map_projection.hpp"

namespace tolvane::engine::cmd::view {
namespace {

using nlohmann::json;
using data::text::iequals_ascii;

constexpr std::array<std::string_view, 5> kWeather = {"none", "haze", "fog", "rain", "snow"};

CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

const json* member(const json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

std::optional<std::string> text(const json& params, const char* key) {
  const json* v = member(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

json effects_json(const map::ViewEffects& e) {
  return json{{"stars", e.stars},
              {"sun_time", e.sun_time ? number(*e.sun_time) : json(nullptr)},
              {"weather", std::string(kWeather[static_cast<size_t>(e.weather)])},
              {"vignette", e.vignette},
              {"edges", e.edges},
              {"tilt_shift", e.tilt_shift},
              {"grain", e.grain},
              {"brightness", number(e.brightness)},
              {"contrast", number(e.contrast)},
              {"saturation", number(e.saturation)},
              {"sepia", number(e.sepia)}};
}

// The terrain record as the project file keeps it, and read back.
struct TerrainValue {
  std::optional<std::string> layer;
  std::string tiles;
  bool mapbox = false;
  double exaggeration = 1;
};

std::optional<TerrainValue> read_terrain(const Map& m) {
  if (!m.view.terrain) return std::nullopt;
  json t = json::parse(*m.view.terrain, nullptr, false);
  if (t.is_discarded()) return std::nullopt;
  const json* src = t.is_object() && t.contains("source") ? &t["source"] : (t.is_array() && !t.empty() ? &t[0] : nullptr);
  if (!src || !src->is_object()) return std::nullopt;
  TerrainValue v;
  if (t.is_object() && t.contains("exaggeration") && t["exaggeration"].is_number())
    v.exaggeration = t["exaggeration"].get<double>();
  else if (t.is_array() && t.size() > 1 && t[1].is_number())
    v.exaggeration = t[1].get<double>();
  if (auto it = src->find("Layer"); it != src->end() && it->is_string()) {
    v.layer = it->get<std::string>();
    return v;
  }
  if (auto it = src->find("Tiles"); it != src->end()) {
    const json& body = *it;
    if (body.is_object()) {
      v.tiles = body.value("url", "");
      v.mapbox = body.value("encoding", "") == "Mapbox";
    } else if (body.is_array() && body.size() == 2 && body[0].is_string() && body[1].is_string()) {
      v.tiles = body[0].get<std::string>();
      v.mapbox = body[1].get<std::string>() == "Mapbox";
    }
    return v;
  }
  return std::nullopt;
}

std::string stored_terrain(const TerrainValue& v) {
  json source = v.layer ? json{{"Layer", *v.layer}}
                        : json{{"Tiles", {{"url", v.tiles}, {"encoding", v.mapbox ? "Mapbox" : "Terrarium"}}}};
  return json{{"source", source}, {"exaggeration", v.exaggeration}}.dump();
}

json terrain_json(const TerrainValue& v) {
  json source = v.layer ? json{{"layer", *v.layer}}
                        : json{{"tiles", v.tiles}, {"encoding", v.mapbox ? "mapbox" : "terrarium"}};
  return json{{"source", source}, {"exaggeration", number(v.exaggeration)}};
}

bool local_views_available() {
  static std::once_flag once;
  static bool available = false;
  std::call_once(once, [] { available = map::MapProjection::build("local:0,0").has_value(); });
  return available;
}

}  // namespace

CommandResult effects(Session& s, const json& params) {
  map::ViewEffects e = s.active_map().view.effects;
  if (params::get_bool(params, "reset").value_or(false)) e = map::ViewEffects{};
  if (const json* t = member(params, "sunTime")) {
    if (t->is_null()) {
      e.sun_time.reset();
    } else if (t->is_number()) {
      e.sun_time = t->get<double>();
    } else if (t->is_string() && t->get_ref<const std::string&>() == "now") {
      auto since = std::chrono::system_clock::now().time_since_epoch();
      e.sun_time = std::max(0.0, std::chrono::duration<double>(since).count());
    } else {
      return fail(R"(sunTime is seconds since 1970, "now" or null)");
    }
  }
  if (auto w = text(params, "weather")) {
    auto it = std::ranges::find(kWeather, *w);
    if (it == kWeather.end()) return fail(fmt::format("unknown weather '{}'", *w));
    e.weather = static_cast<map::Weather>(it - kWeather.begin());
  }
  const std::array<std::pair<const char*, bool map::ViewEffects::*>, 5> flags = {
      {{"vignette", &map::ViewEffects::vignette},
       {"edges", &map::ViewEffects::edges},
       {"stars", &map::ViewEffects::stars},
       {"tiltShift", &map::ViewEffects::tilt_shift},
       {"grain", &map::ViewEffects::grain}}};
  for (const auto& [key, flag] : flags)
    if (auto b = params::get_bool(params, key)) e.*flag = *b;
  const std::array<std::tuple<const char*, double map::ViewEffects::*, double>, 4> numbers = {
      {{"brightness", &map::ViewEffects::brightness, -100},
       {"contrast", &map::ViewEffects::contrast, -100},
       {"saturation", &map::ViewEffects::saturation, -100},
       {"sepia", &map::ViewEffects::sepia, 0}}};
  for (const auto& [key, field, low] : numbers)
    if (auto x = params::get_f64(params, key)) e.*field = std::clamp(*x, low, 100.0);
  s.active_map_mut().view.effects = e;
  return effects_json(e);
}


CommandResult priority(Session& s, const json& params) {
  const json* v = member(params, "value");
  bool whole = v && (v->is_number_integer() || (v->is_number_unsigned() && v->get<uint64_t>() <= INT64_MAX));
  if (!whole) return fail("value is required (higher draws on top)");
  const int64_t raw = v->is_number_unsigned() ? static_cast<int64_t>(v->get<uint64_t>()) : v->get<int64_t>();
  const auto value = static_cast<int32_t>(std::clamp<int64_t>(raw, -1000, 1000));
  return layer::set_priority(s, params, value);
}

CommandResult drawing_mode(Session& s, const json& params) {
  auto mode = text(params, "mode");
  if (!mode) return fail("mode is required");
  if (*mode != "standard" && *mode != "wireframe") return fail(fmt::format("unknown drawing mode '{}'", *mode));
  s.active_map_mut().view.wireframe = *mode == "wireframe";
  return json{{"wireframe", *mode == "wireframe"}};
}

CommandResult clipping(Session& s, const json& params) {
  std::string mode = text(params, "mode").value_or("distance");
  if (mode != "none" && mode != "distance") return fail(fmt::format("unknown clipping mode '{}'", mode));
  if (mode == "none") {
    s.active_map_mut().view.clip_distance.reset();
    return json{{"distance", nullptr}};
  }
  auto d = params::get_f64(params, "distance");
  if (!d || !(*d > 0)) return fail("distance is required (metres)");
  const double stored = std::min(*d, 40000000.0);
  s.active_map_mut().view.clip_distance = stored;
  return json{{"distance", stored}};
}

CommandResult terrain(Session& s, const json& params) {
  if (const json* off = member(params, "off"); off && off->is_boolean() && off->get<bool>()) {
    s.active_map_mut().view.terrain.reset();
    return json{{"terrain", nullptr}};
  }
  std::optional<double> exaggeration;
  if (const json* e = member(params, "exaggeration"); e && !e->is_null()) {
    auto x = params::get_f64(params, "exaggeration");
    if (!x) return fail("exaggeration must be a number");
    exaggeration = std::clamp(*x, 0.0, 20.0);
  }
  auto layer = text(params, "layer");
  auto tiles = text(params, "tiles");
  if (layer && tiles) return fail("give a layer or tiles, not both");
  const Map& m = s.active_map();
  std::optional<TerrainValue> source;
  if (layer) {
    const Layer* found = nullptr;
    for (const auto& l : m.layers)
      if (iequals_ascii(l.name, *layer)) {
        found = &l;
        break;
      }
    if (!found) return fail(fmt::format("no layer '{}'", *layer));
    if (!model::is_raster(*found)) return fail(fmt::format("'{}' isn't a raster layer (a DEM of heights in metres)", *layer));
    source = TerrainValue{.layer = found->name};
  } else if (tiles) {
    std::string url(data::text::trim(*tiles));
    auto lower = data::text::ascii_lower(url);
    if (!lower.starts_with("http://") && !lower.starts_with("https://"))
      return fail("tiles is a web address (http or https)");
    if (url.find("{z}") == std::string::npos || url.find("{x}") == std::string::npos ||
        (url.find("{y}") == std::string::npos && url.find("{-y}") == std::string::npos))
      return fail("tiles is an XYZ URL with {z}, {x} and {y}");
    bool mapbox = false;
    if (auto enc = text(params, "encoding")) {
      std::string e = data::text::ascii_lower(data::text::trim(*enc));
      if (e == "mapbox" || e == "maptiler" || e == "terrainrgb" || e == "terrain-rgb")
        mapbox = true;
      else if (e != "terrarium")
        return fail(fmt::format("unknown encoding '{}' (terrarium or mapbox)", *enc));
    }
    source = TerrainValue{.tiles = url, .mapbox = mapbox};
  } else if (!m.view.terrain && s.active_layer) {
    if (const Layer* l = m.layer_by_id(*s.active_layer); l && model::is_raster(*l)) source = TerrainValue{.layer = l->name};
  }
  const std::optional<TerrainValue> before = read_terrain(m);
  const bool had_terrain = m.view.terrain.has_value();
  TerrainValue result;
  if (!had_terrain || !before) {
    if (!source)
      return fail(
          "make a DEM raster layer the active layer first (a script can instead name a layer, or give elevation "
          "tiles)");
    result = *source;
    result.exaggeration = exaggeration.value_or(1);
  } else {
    result = source ? *source : *before;
    result.exaggeration = exaggeration.value_or(before->exaggeration);
  }
  if (result.layer) {
    size_t named = 0;
    for (const auto& l : m.layers) named += iequals_ascii(l.name, *result.layer);
    if (named >= 2) return fail(fmt::format("two layers are called '{}': rename one, then turn Terrain on", *result.layer));
  }
  Map& w = s.active_map_mut();
  w.view.terrain = stored_terrain(result);
  if (!had_terrain) {
    std::vector<std::string> notes;
    if (result.layer) notes.push_back(fmt::format("heights from '{}' (its first band, in metres)", *result.layer));
    if (w.projection.kind != map::ProjectionSetting::Kind::WebMercator)
      notes.emplace_back("relief shows on a tilted Web Mercator map, not on this projection");
    else if (std::fabs(w.camera.pitch) < 0.5)
      notes.emplace_back("tilt the map (drag with the right button, or Shift+Up) to see the relief");
    if (!notes.empty()) {
      std::string joined;
      for (const auto& n : notes) joined += (joined.empty() ? "" : "; ") + n;
      s.notify(data::diagnostics::sanitize("Terrain is on: " + joined), 2);
    }
  }
  return terrain_json(result);
}



CommandResult camera(Session& s, const json& params) {
  auto lon = params::get_f64(params, "lon"), lat = params::get_f64(params, "lat"),
       scale = params::get_f64(params, "scale");
  if (lon || lat || scale) {
    auto [clon, clat] = s.active_map().center_lon_lat();
    json go = {{"lon", lon ? json(*lon) : number(clon)}, {"lat", lat ? json(*lat) : number(clat)}};
    if (scale) go["scale"] = *scale;
    auto r = nav::go_to_xy(s, go);
    if (!r) return fail(r.error());
  }
  const Map& m = s.active_map();
  auto [clon, clat] = m.center_lon_lat();
  const double denominator = m.camera.res * m.ground_scale_at(m.camera.center[0], m.camera.center[1]) / 0.00028;
  return json{{"lon", number(clon)},
              {"lat", number(clat)},
              {"scale", number(denominator)},
              {"projection", map::projection_display_name(m.projection)}};
}


CommandResult view_mode(Session& s, const json& params) {
  auto mode = text(params, "mode");
  if (!mode) return fail("mode is required");
  map::ProjectionSetting setting;
  if (*mode == "global") {
    setting = map::ProjectionSetting::globe();
  } else if (*mode == "local") {
    if (!local_views_available()) return fail("local views aren't available in the web app");
    auto [lon, lat] = s.active_map().center_lon_lat();
    std::string t = fmt::format("local:{:.4f},{:.4f}", lon, lat);
    if (auto built = map::MapProjection::build(t); !built) return fail(built.error());
    setting = map::ProjectionSetting::custom(t);
  } else {
    return fail(fmt::format("unknown view '{}'", *mode));
  }
  Map& m = s.active_map_mut();
  m.set_projection(setting);
  return json{{"projection", map::projection_id(m.projection)}, {"label", map::projection_display_name(m.projection)}};
}

CommandResult walk(Session& s, const json& params) {
  const double forward = std::clamp(params::get_f64(params, "forward").value_or(0), -100.0, 100.0);
  const double right = std::clamp(params::get_f64(params, "right").value_or(0), -100.0, 100.0);
  const double up = std::clamp(params::get_f64(params, "up").value_or(0), -20.0, 20.0);
  const double w = s.viewport_width, h = s.viewport_height;
  const double step = 0.1 * (std::isnan(h) ? w : std::min(w, h));
  Map& m = s.active_map_mut();
  if (forward != 0 || right != 0) m.camera.pan_pixels(-right * step, forward * step);
  if (up != 0) m.camera.zoom_about(std::pow(0.8, up), w / 2, h / 2, w, h);
  auto [lon, lat] = m.center_lon_lat();
  return json{{"lon", number(lon)}, {"lat", number(lat)}};
}

}  // namespace tolvane::engine::cmd::view
