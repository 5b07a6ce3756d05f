// The runs of the layer effect commands. Each finds its target layer in the
// active map, checks every parameter and then replaces one setting, so a
// refused command leaves the layer as it was.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/query/expression.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/effects/specs.hpp"
#include "engine/cmd/layer/field_setters.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/shared.hpp"
#include "engine/model.hpp"
#include "engine/session.hpp"
#include "map/setting_words.hpp"

namespace tolvane::engine::cmd::effects {

using nlohmann::json;

namespace {

constexpr size_t kMaxFilters = 50;
constexpr size_t kFilterNameChars = 100;

const json* member(const json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

bool is_polygon_layer(const Layer& l) {
  return !model::is_raster(l) && l.dataset.geometry_type == data::GeometryKind::Polygon;
}

// The stored extrusion, read leniently: what is missing takes the defaults of
// a new extrusion.
struct ExtrusionSettings {
  std::optional<std::string> field;
  double height = 1000;
  double factor = 1;
  bool face_culling = true;
  bool lighting = true;
  bool shadows = false;
};

ExtrusionSettings read_extrusion(const map::Extrusion& e) {
  ExtrusionSettings out;
  json j = json::parse(e.settings, nullptr, false);
  if (!j.is_object()) return out;
  if (auto it = j.find("field"); it != j.end() && it->is_string()) out.field = it->get<std::string>();
  if (auto it = j.find("height"); it != j.end() && it->is_number()) out.height = it->get<double>();
  if (auto it = j.find("factor"); it != j.end() && it->is_number()) out.factor = it->get<double>();
  if (auto it = j.find("face_culling"); it != j.end() && it->is_boolean()) out.face_culling = it->get<bool>();
  if (auto it = j.find("lighting"); it != j.end() && it->is_boolean()) out.lighting = it->get<bool>();
  if (auto it = j.find("shadows"); it != j.end() && it->is_boolean()) out.shadows = it->get<bool>();
  return out;
}

map::Extrusion write_extrusion(const ExtrusionSettings& e) {
  nlohmann::ordered_json j;
  j["field"] = e.field ? nlohmann::ordered_json(*e.field) : nlohmann::ordered_json(nullptr);
  j["height"] = e.height;
  j["factor"] = e.factor;
  j["face_culling"] = e.face_culling;
  j["lighting"] = e.lighting;
  j["shadows"] = e.shadows;
  return map::Extrusion{j.dump()};
}

}  // namespace

CommandResult blend(Session& s, const json& params) {
  const json* m = member(params, "mode");
  if (!m || !m->is_string()) return std::unexpected(std::string("mode is required"));
  const std::string& text = m->get_ref<const std::string&>();
  uint8_t code = map::blend::parse_mode(text);
  if (code > static_cast<uint8_t>(map::BlendMode::Difference))
    return std::unexpected(fmt::format("unknown blend mode '{}'", text));
  return layer::set_blend(s, params, code);
}

CommandResult mask(Session& s, const json& params) {
  auto l = target_layer(s, params);
  if (!l) return std::unexpected(l.error());
  Layer& layer = **l;
  const json* m = member(params, "mask");
  if (!m || m->is_null() || (m->is_string() && data::text::trim(m->get_ref<const std::string&>()).empty()))
    return layer::set_mask(s, params, std::nullopt);
  if (!m->is_string()) return std::unexpected(std::string("mask is a polygon layer's name, or null"));
  const std::string& text = m->get_ref<const std::string&>();
  const Layer* found = nullptr;
  for (const auto& other : s.active_map().layers)
    if (data::text::iequals_ascii(other.name, text)) {
      found = &other;
      break;
    }
  if (!found || !is_polygon_layer(*found)) return std::unexpected(fmt::format("no polygon layer '{}'", text));
  if (found->id == layer.id) return std::unexpected(std::string("a layer can't mask itself"));
  return layer::set_mask(s, params, found->name);
}

CommandResult swipe(Session& s, const json& params) {
  auto l = target_layer(s, params);
  if (!l) return std::unexpected(l.error());
  const uint32_t id = (*l)->id;
  double position = 0.5;
  if (const json* p = member(params, "position"); p && !p->is_null()) {
    if (!p->is_number()) return std::unexpected(std::string("position is 0 to 1 across the view"));
    position = p->get<double>();
    if (std::isnan(position)) return std::unexpected(std::string("position is 0 to 1 across the view"));
    position = std::clamp(position, 0.0, 1.0);
  }
  const bool off = params::get_bool(params, "off").value_or(false);
  Map& map = s.active_map_mut();
  if (off) {
    map.swipe.layer.reset();
    return json{{"swipe", nullptr}};
  }
  map.swipe.layer = id;
  map.swipe.position = position;
  return json{{"swipe", {{"layer", *map.swipe.layer}, {"position", map.swipe.position}}}};
}

CommandResult rotation(Session& s, const json& params) {
  auto angle = params::get_f64(params, "angle");
  if (!angle || !std::isfinite(*angle)) return std::unexpected(std::string("angle is required (degrees clockwise)"));
  auto l = target_layer(s, params);
  if (!l) return std::unexpected(l.error());
  Layer& layer = **l;
  if (!layer.raster) return std::unexpected(std::string("this works on raster layers"));
  double r = std::fmod(*angle, 360.0);
  if (r < 0) r += 360.0;
  r += 0.0;  // -0 is stored as 0
  if (r >= 360.0) r = 0.0;
  layer.raster->style.rotation = r;
  return json{{"angle", r}};
}

CommandResult display_filters(Session& s, const json& params) {
  auto l = target_layer(s, params);
  if (!l) return std::unexpected(l.error());
  Layer& layer = **l;
  const json* list = member(params, "filters");
  if (!list || !list->is_array()) return std::unexpected(std::string("filters is required (an empty list clears them)"));
  std::vector<map::DisplayFilter> filters;
  const size_t n = std::min(list->size(), kMaxFilters);
  for (size_t i = 0; i < n; ++i) {
    const json& e = (*list)[i];
    const json* where = member(e, "where");
    std::string_view text = where && where->is_string() ? data::text::trim(where->get_ref<const std::string&>())
                                                        : std::string_view();
    if (text.empty()) return std::unexpected(std::string("each filter has a where clause"));
    if (auto parsed = data::query::parse_expression(text, layer.dataset); !parsed)
      return std::unexpected(parsed.error());
    map::DisplayFilter f;
    const json* name = member(e, "name");
    f.name = std::string(data::utf8::first_chars(name && name->is_string() ? name->get_ref<const std::string&>()
                                                                            : std::string("Filter"),
                                                 kFilterNameChars));
    auto scale = [&](const char* key) -> std::optional<double> {
      const json* v = member(e, key);
      if (!v || !v->is_number()) return std::nullopt;
      double x = v->get<double>();
      return x > 0 ? std::optional<double>(x) : std::nullopt;
    };
    f.min_scale = scale("minScale");
    f.max_scale = scale("maxScale");
    f.where = std::string(text);
    filters.push_back(std::move(f));
  }
  const size_t count = filters.size();
  if (auto set = layer::set_display_filters(s, params, std::move(filters)); !set) return set;
  return json{{"filters", count}};
}

CommandResult aggregation(Session& s, const json& params) {
  auto l = target_layer(s, params);
  if (!l) return std::unexpected(l.error());
  Layer& layer = **l;
  if (model::is_raster(layer) || layer.dataset.geometry_type != data::GeometryKind::Point)
    return std::unexpected(std::string("aggregation bins point layers"));
  std::optional<bool> hexagons;
  if (const json* sh = member(params, "shape"); sh && sh->is_string()) {
    const std::string& shape = sh->get_ref<const std::string&>();
    if (shape == "hexagon") hexagons = true;
    else if (shape == "square") hexagons = false;
    else if (shape != "none") return std::unexpected(fmt::format("unknown bin shape '{}'", shape));
  }
  if (!hexagons) return layer::set_aggregation(s, params, std::nullopt);
  double size = std::clamp(params::get_f64(params, "size").value_or(24.0), 4.0, 400.0);
  nlohmann::ordered_json j;
  j["hexagons"] = *hexagons;
  j["size"] = size;
  return layer::set_aggregation(s, params, map::Aggregation{j.dump()});
}

CommandResult extrusion(Session& s, const json& params) {
  auto l = target_layer(s, params);
  if (!l) return std::unexpected(l.error());
  Layer& layer = **l;
  const json* t = member(params, "type");
  if (!t || !t->is_string()) return std::unexpected(std::string("type is required"));
  const std::string& type = t->get_ref<const std::string&>();
  std::optional<std::string> field;
  if (type == "none") {
    return layer::set_extrusion(s, params, std::nullopt);
  } else if (type == "field") {
    field = params::get_str(params, "field");
    if (!field) return std::unexpected(std::string("field is required"));
    auto it = std::ranges::find_if(layer.dataset.fields, [&](const data::Field& f) { return f.name == *field; });
    if (it == layer.dataset.fields.end() ||
        (it->ty != data::FieldType::Integer && it->ty != data::FieldType::Double))
      return std::unexpected(fmt::format("no numeric field '{}'", *field));
  } else if (type != "height") {
    return std::unexpected(fmt::format("unknown extrusion type '{}'", type));
  }
  ExtrusionSettings e;
  if (layer.extrusion) {
    e = read_extrusion(*layer.extrusion);
    e.height = std::max(e.height, 1000.0);
  }
  e.field = field;
  e.height = std::clamp(params::get_f64(params, "height").value_or(e.height), 0.0, 10'000'000.0);
  e.factor = std::clamp(params::get_f64(params, "factor").value_or(e.factor), 0.0, 1'000'000.0);
  if (auto set = layer::set_extrusion(s, params, write_extrusion(e)); !set) return set;
  if (s.active_map().projection.kind == map::ProjectionSetting::Kind::Globe)
    return json{{"note", "extrusion shows on flat maps; the globe draws the polygons flat"}};
  return json(nullptr);
}

namespace {

CommandResult set_switches(Session& s, const json& params, const char* key_a, bool ExtrusionSettings::*a,
                           const char* key_b, bool ExtrusionSettings::*b) {
  auto va = params::get_bool(params, key_a);
  auto vb = params::get_bool(params, key_b);
  auto l = target_layer(s, params);
  if (!l) return std::unexpected(l.error());
  Layer& layer = **l;
  if (!layer.extrusion) return std::unexpected(std::string("turn extrusion on first (Layer Extrusion)"));
  if (!va && !vb) return json(nullptr);
  ExtrusionSettings e = read_extrusion(*layer.extrusion);
  if (va) e.*a = *va;
  if (vb) e.*b = *vb;
  layer.extrusion = write_extrusion(e);
  return json(nullptr);
}

}  // namespace

CommandResult faces(Session& s, const json& params) {
  return set_switches(s, params, "culling", &ExtrusionSettings::face_culling, "lighting", &ExtrusionSettings::lighting);
}

CommandResult light_shadow(Session& s, const json& params) {
  return set_switches(s, params, "lighting", &ExtrusionSettings::lighting, "shadows", &ExtrusionSettings::shadows);
}

}  // namespace tolvane::engine::cmd::effects
