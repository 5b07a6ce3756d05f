// The commands that change one aspect of every symbol of a layer: colour
// scheme, fill colour, no fill, outline, marker, marker rotation and stroke
// levels. Each reads all its parameters before it looks for the layer, so a
// bad parameter is reported even when no layer is selected.
#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/query/expression.hpp"
#include "data/text.hpp"
#include "engine/cmd/layer/class_params.hpp"
#include "engine/cmd/layer/symbol_cmds.hpp"
#include "engine/cmd/layer/symbology.hpp"
#include "engine/cmd/params.hpp"
#include "engine/cmd/shared.hpp"
#include "engine/session.hpp"
#include "map/symbology/colour.hpp"

namespace tolvane::engine::cmd::layer {

using nlohmann::json;

namespace {

const json* member(const json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

bool holds_kind(const Layer& l, data::GeometryKind kind) {
  for (const auto& f : l.dataset.features()) {
    if (!f.geometry) continue;
    switch (kind) {
      case data::GeometryKind::Point:
        if (std::holds_alternative<data::Point>(*f.geometry) || std::holds_alternative<data::MultiPoint>(*f.geometry))
          return true;
        break;
      case data::GeometryKind::Polyline:
        if (std::holds_alternative<data::MultiLineString>(*f.geometry)) return true;
        break;
      case data::GeometryKind::Polygon:
        if (std::holds_alternative<data::MultiPolygon>(*f.geometry)) return true;
        break;
      case data::GeometryKind::Table:
        break;
    }
  }
  return false;
}

template <class F>
void each_symbol(map::Renderer& r, F&& f) {
  if (auto s = std::get_if<map::SingleRenderer>(&r.v)) {
    f(s->symbol);
  } else if (auto u = std::get_if<map::UniqueRenderer>(&r.v)) {
    for (auto& c : u->classes) f(c.second);
    f(u->other);
  } else if (auto g = std::get_if<map::GraduatedRenderer>(&r.v)) {
    for (auto& sym : g->symbols) f(sym);
  } else if (auto p = std::get_if<map::ProportionalRenderer>(&r.v)) {
    f(p->base);
  }
}

// The no-fill state ends: the placeholder fill layer goes.
void end_no_fill(Layer& l) {
  const bool was_off = l.no_fill == false;
  l.no_fill.reset();
  if (was_off && l.fill_layers.size() == 1) {
    const map::FillLayer& f = l.fill_layers.front();
    if (std::holds_alternative<map::SolidFill>(f.pattern.v) && f.color == map::Rgba{0, 0, 0, 0})
      l.fill_layers.clear();
  }
}

// The symbol a classed renderer stands for when it becomes a single symbol.
map::Symbol standing_symbol(const map::Renderer& r) {
  if (auto s = std::get_if<map::SingleRenderer>(&r.v)) return s->symbol;
  if (auto p = std::get_if<map::ProportionalRenderer>(&r.v)) return p->base;
  if (auto u = std::get_if<map::UniqueRenderer>(&r.v))
    return u->classes.empty() ? u->other : u->classes.front().second;
  const auto& g = std::get<map::GraduatedRenderer>(r.v);
  if (!g.symbols.empty()) return g.symbols.back();
  map::Symbol d;
  d.fill = map::rgb(0x4a90d9, 170);
  d.stroke = map::rgb(0x2c5682);
  d.stroke_width = 0.7f;
  d.size = 0;
  return d;
}

map::Symbol with_colour(map::Symbol s, map::Rgba c, bool exact_alpha, data::GeometryKind kind) {
  switch (kind) {
    case data::GeometryKind::Polygon:
      s.fill = exact_alpha ? c : map::Rgba{c.r, c.g, c.b, std::max<uint8_t>(s.fill.a, 150)};
      break;
    case data::GeometryKind::Polyline:
      s.fill = c;
      s.stroke = c;
      break;
    default:
      s.fill = c;
      break;
  }
  return s;
}

std::optional<map::MarkerShape::Kind> shape_named(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, map::MarkerShape::Kind>, 5> kShapes{{
      {"circle", map::MarkerShape::Kind::Circle},
      {"square", map::MarkerShape::Kind::Square},
      {"triangle", map::MarkerShape::Kind::Triangle},
      {"diamond", map::MarkerShape::Kind::Diamond},
      {"star", map::MarkerShape::Kind::Star},
  }};
  for (const auto& [name, kind] : kShapes)
    if (data::text::iequals_ascii(text, name)) return kind;
  return std::nullopt;
}

bool numeric_field(const data::Field& f) {
  return f.ty == data::FieldType::Integer || f.ty == data::FieldType::Double;
}

}  // namespace

CommandResult ramp(Session& s, const json& params) {
  const json* r = member(params, "ramp");
  if (!r || !r->is_string()) return std::unexpected(std::string("ramp is required"));
  auto resolved = s.resolve_ramp(r->get_ref<const std::string&>());
  if (!resolved) return std::unexpected(resolved.error());
  auto l = target_layer(s, params);
  if (!l) return std::unexpected(l.error());
  Layer& layer = **l;
  if (layer.raster) {
    layer.raster->style.renderer.set_ramp(*resolved);
    return json(nullptr);
  }
  layer.renderer.recolor(*resolved, layer.dataset.geometry_type);
  if (layer.no_fill == true) restore_hidden_fills(layer.renderer);
  end_no_fill(layer);
  return json(nullptr);
}

CommandResult color(Session& s, const json& params) {
  const json* c = member(params, "color");
  if (!c || !c->is_string()) return std::unexpected(std::string("color is required"));
  const std::string& text = c->get_ref<const std::string&>();
  auto parsed = map::color::parse_hex(text);
  if (!parsed) return std::unexpected(std::string("color must be #RRGGBB or #RRGGBBAA"));
  std::string_view digits = data::text::trim(text);
  while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  const bool exact_alpha = digits.size() == 8;
  auto l = target_layer(s, params);
  if (!l) return std::unexpected(l.error());
  Layer& layer = **l;
  const auto kind = layer.dataset.geometry_type;
  if (auto single = std::get_if<map::SingleRenderer>(&layer.renderer.v)) {
    single->symbol = with_colour(single->symbol, *parsed, exact_alpha, kind);
  } else if (auto p = std::get_if<map::ProportionalRenderer>(&layer.renderer.v)) {
    p->base = with_colour(p->base, *parsed, exact_alpha, kind);
  } else {
    layer.renderer.v = map::SingleRenderer{with_colour(standing_symbol(layer.renderer), *parsed, exact_alpha, kind)};
  }
  end_no_fill(layer);
  return json(nullptr);
}

CommandResult no_fill(Session& s, const json& params) {
  auto l = target_layer(s, params);
  if (!l) return std::unexpected(l.error());
  Layer& layer = **l;
  const auto kind = layer.dataset.geometry_type;
  const bool keep_symbols = layer.source || kind == data::GeometryKind::Point ||
                            kind == data::GeometryKind::Polyline || holds_kind(layer, data::GeometryKind::Point) ||
                            holds_kind(layer, data::GeometryKind::Polyline);
  if (keep_symbols) {
    // Mixed or read-in-place layers hide only polygon fills, through an empty
    // fill stack; point markers and lines keep their symbol fills.
    layer.no_fill = false;
    map::FillLayer placeholder;
    placeholder.pattern.v = map::SolidFill{};
    placeholder.color = map::Rgba{0, 0, 0, 0};
    layer.fill_layers = {placeholder};
    if (auto u = std::get_if<map::UniqueRenderer>(&layer.renderer.v)) {
      u->class_fills.clear();
      u->other_fills.clear();
    } else if (auto g = std::get_if<map::GraduatedRenderer>(&layer.renderer.v)) {
      g->class_fills.clear();
    }
    return json(nullptr);
  }
  each_symbol(layer.renderer, [](map::Symbol& sym) { sym.fill.a = 0; });
  layer.no_fill = true;
  return json(nullptr);
}

CommandResult outline(Session& s, const json& params) {
  std::optional<map::Rgba> colour;
  if (const json* c = member(params, "color"); c && c->is_string()) {
    colour = map::color::parse_hex(c->get_ref<const std::string&>());
    if (!colour) return std::unexpected(std::string("color must be #RRGGBB or #RRGGBBAA"));
  }
  std::optional<float> width;
  if (auto w = params::get_f64(params, "width")) width = static_cast<float>(std::clamp(*w, 0.0, 20.0));
  auto l = target_layer(s, params);
  if (!l) return std::unexpected(l.error());
  (*l)->renderer.set_outline(colour, width);
  return json(nullptr);
}

CommandResult marker(Session& s, const json& params) {
  std::optional<map::MarkerShape> shape;
  if (const json* sh = member(params, "shape"); sh && sh->is_string()) {
    auto kind = shape_named(sh->get_ref<const std::string&>());
    if (!kind) return std::unexpected(std::string("unknown marker shape"));
    shape = map::MarkerShape{*kind, {}};
  }
  std::optional<float> size;
  if (auto z = params::get_f64(params, "size")) size = static_cast<float>(std::clamp(*z, 1.0, 80.0));
  auto ch = char_param(params);
  if (!ch) return std::unexpected(ch.error());
  std::optional<std::string> font;
  if (const json* f = member(params, "font"); f && f->is_string()) font = f->get<std::string>();
  if (shape && *ch) return std::unexpected(std::string("give a shape or a char, not both"));
  auto l = target_layer(s, params);
  if (!l) return std::unexpected(l.error());
  std::optional<std::string_view> ch_view;
  if (*ch) ch_view = **ch;
  std::optional<std::string_view> font_view;
  if (font) font_view = *font;
  (*l)->renderer.set_marker(shape, ch_view, font_view, size);
  return json(nullptr);
}

CommandResult marker_rotation(Session& s, const json& params) {
  std::optional<std::string> field;
  if (const json* f = member(params, "field"); f && !f->is_null()) {
    if (!f->is_string()) return std::unexpected(std::string("field is a field's name, or null for none"));
    if (!f->get_ref<const std::string&>().empty()) field = f->get<std::string>();
  }
  bool counterclockwise = false;
  if (const json* c = member(params, "counterclockwise"); c && !c->is_null()) {
    if (!c->is_boolean()) return std::unexpected(std::string("counterclockwise is true or false"));
    counterclockwise = c->get<bool>();
  }
  auto l = target_layer(s, params);
  if (!l) return std::unexpected(l.error());
  Layer& layer = **l;
  if (layer.dataset.geometry_type != data::GeometryKind::Point || layer.graphics)
    return std::unexpected(std::string("this works on point layers"));
  if (!field) {
    layer.marker_rotation.reset();
    return json(nullptr);
  }
  // The angle field is named exactly as the table spells it.
  auto it = std::ranges::find_if(layer.dataset.fields, [&](const data::Field& f) { return f.name == *field; });
  if (it == layer.dataset.fields.end()) return std::unexpected(fmt::format("no field named '{}'", *field));
  if (!numeric_field(*it)) return std::unexpected(fmt::format("'{}' is not a numeric field", *field));
  layer.marker_rotation = map::MarkerRotation{*field, counterclockwise};
  return json(nullptr);
}

CommandResult stroke_levels(Session& s, const json& params) {
  auto on = params::get_bool(params, "on");
  if (!on) return std::unexpected(std::string("on is true or false"));
  auto l = target_layer(s, params);
  if (!l) return std::unexpected(l.error());
  Layer& layer = **l;
  if (layer.dataset.geometry_type != data::GeometryKind::Polyline || layer.graphics)
    return std::unexpected(std::string("this works on line layers"));
  layer.stroke_levels = *on;
  return json{{"on", *on}};
}

CommandResult symbol_by(Session& s, const json& params) {
  auto l = target_layer(s, params);
  if (!l) return std::unexpected(l.error());
  Layer& layer = **l;
  if (layer.raster || layer.graphics) return std::unexpected(std::string("this works on feature layers"));
  map::SymbolBy working = layer.symbol_by;
  struct Key {
    const char* name;
    std::optional<std::string> map::SymbolBy::*field;
    bool points_only;
  };
  static constexpr Key kKeys[] = {{"size", &map::SymbolBy::size, true},
                                  {"fill", &map::SymbolBy::fill, false},
                                  {"stroke", &map::SymbolBy::stroke, false},
                                  {"strokeWidth", &map::SymbolBy::stroke_width, false},
                                  {"angle", &map::SymbolBy::angle, true}};
  for (const Key& k : kKeys) {
    const json* v = member(params, k.name);
    if (!v) continue;
    if (v->is_null()) {
      (working.*k.field).reset();
      continue;
    }
    if (!v->is_string()) return std::unexpected(fmt::format("{} is an expression's text, or null for none", k.name));
    const std::string& text = v->get_ref<const std::string&>();
    if (data::text::trim(text).empty()) {
      (working.*k.field).reset();
      continue;
    }
    if (k.points_only && layer.dataset.geometry_type != data::GeometryKind::Point)
      return std::unexpected(fmt::format("{} works on point layers", k.name));
    if (auto parsed = data::query::parse_expression(text, layer.dataset); !parsed)
      return std::unexpected(expression_error(k.name, parsed.error()));
    working.*k.field = text;
  }
  layer.symbol_by = std::move(working);
  auto out = [](const std::optional<std::string>& e) { return e ? json(*e) : json(nullptr); };
  const map::SymbolBy& b = layer.symbol_by;
  return json{{"size", out(b.size)},
              {"fill", out(b.fill)},
              {"stroke", out(b.stroke)},
              {"strokeWidth", out(b.stroke_width)},
              {"angle", out(b.angle)}};
}

std::string expression_error(std::string_view key, std::string_view error) { return fmt::format("{}: {}", key, error); }

}  // namespace tolvane::engine::cmd::layer
