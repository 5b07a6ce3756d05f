// layer.symbology: a layer's renderer rebuilt as Single Symbol, Unique Values,
// Graduated Colors or Proportional Symbols from its features, keeping what
// still fits of the renderer it had (ramp, symbol, field, expression, manual
// breaks, hand edits). Every parameter is checked before the layer changes.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/diagnostics/sanitize.hpp"
#include "data/text.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/layer/symbology.hpp"
#include "engine/cmd/params.hpp"
#include "engine/session.hpp"
#include "map/symbology/colour.hpp"

namespace tolvane::engine::cmd::layer {

using nlohmann::json;

namespace {

constexpr map::Rgba kPalette[8] = {map::rgb(0x4a90d9), map::rgb(0xe07b39), map::rgb(0x5bb06e),
                                   map::rgb(0xc2559b), map::rgb(0xe6b83a), map::rgb(0x7d6bd1),
                                   map::rgb(0x3cb1b8), map::rgb(0xb95f4a)};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

const json* member(const json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

std::string_view method_label(map::ClassMethod m) {
  switch (m) {
    case map::ClassMethod::NaturalBreaks: return "Natural Breaks (Jenks)";
    case map::ClassMethod::EqualInterval: return "Equal Interval";
    case map::ClassMethod::Quantile: return "Quantile";
    case map::ClassMethod::GeometricInterval: return "Geometric Interval";
    case map::ClassMethod::StandardDeviation: return "Standard Deviation";
    case map::ClassMethod::ArithmeticProgression: return "Arithmetic Progression";
    case map::ClassMethod::HeadTailBreaks: return "Head/Tail Breaks";
    case map::ClassMethod::Manual: return "Manual";
  }
  return "Manual";
}

uint8_t times_06(uint8_t c) { return map::color::channel(c * 0.6); }

// The symbol the current renderer stands for, made plain when it was a class
// colour so the new renderer does not inherit a class's outline.
map::Symbol starting_symbol(const Layer& l) {
  const map::Renderer& r = l.renderer;
  map::Symbol s = r.representative_symbol();
  bool classed = std::holds_alternative<map::UniqueRenderer>(r.v) || std::holds_alternative<map::GraduatedRenderer>(r.v);
  if (classed) {
    s.marker = map::MarkerShape{};
    switch (l.dataset.geometry_type) {
      case data::GeometryKind::Point:
        s.stroke = map::rgb(0xffffff);
        s.stroke_width = 1;
        s.size = 7;
        break;
      case data::GeometryKind::Polyline:
        s.stroke = s.fill;
        s.stroke_width = 1.6f;
        s.size = 0;
        break;
      case data::GeometryKind::Polygon:
        s.stroke = {times_06(s.fill.r), times_06(s.fill.g), times_06(s.fill.b), s.fill.a};
        s.fill.a = 170;
        s.stroke_width = 0.7f;
        s.size = 0;
        break;
      case data::GeometryKind::Table: {
        map::Rgba p = kPalette[l.id % 8];
        s.stroke = {times_06(p.r), times_06(p.g), times_06(p.b), 255};
        s.stroke_width = 0.7f;
        s.size = 0;
        break;
      }
    }
  }
  if (l.no_fill == true && s.fill.a == 0) s.fill.a = 170;
  return s;
}

std::optional<std::string> renderer_field(const map::Renderer& r) {
  if (auto u = std::get_if<map::UniqueRenderer>(&r.v)) return u->field;
  if (auto g = std::get_if<map::GraduatedRenderer>(&r.v)) return g->field;
  if (auto p = std::get_if<map::ProportionalRenderer>(&r.v)) return p->field;
  return std::nullopt;
}

const data::Field* field_named(const data::Dataset& ds, std::string_view name) {
  for (const auto& f : ds.fields)
    if (data::text::iequals_ascii(f.name, name)) return &f;
  return nullptr;
}

bool is_numeric(const data::Field& f) {
  return f.ty == data::FieldType::Integer || f.ty == data::FieldType::Double;
}

// Whether an expression reads the map scale (@map_scale or $scale outside quotes).
bool expression_uses_map_scale(std::string_view text) {
  std::string plain;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      plain += ' ';
      continue;
    }
    plain += c;
  }
  std::string lower = ascii_lower(plain);
  return lower.find("@map_scale") != std::string::npos || lower.find("$scale") != std::string::npos;
}

enum class Kind { Single, Unique, Graduated, Proportional };

}  // namespace

void restore_hidden_fills(map::Renderer& r) {
  auto fix = [](map::Symbol& s) {
    if (s.fill.a == 0) s.fill.a = 170;
  };
  std::visit(
      [&](auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, map::SingleRenderer>) {
          fix(x.symbol);
        } else if constexpr (std::is_same_v<T, map::UniqueRenderer>) {
          for (auto& c : x.classes) fix(c.second);
          fix(x.other);
        } else if constexpr (std::is_same_v<T, map::GraduatedRenderer>) {
          for (auto& s : x.symbols) fix(s);
        } else {
          fix(x.base);
        }
      },
      r.v);
}

std::expected<std::string, std::string> symbology_field(const json& params, const std::optional<std::string>& previous,
                                                        const Layer& layer, bool numeric) {
  if (const json* f = member(params, "field"); f && f->is_string()) return f->get<std::string>();
  if (previous) {
    if (!numeric) return *previous;
    const data::Field* f = field_named(layer.dataset, *previous);
    if (f && is_numeric(*f)) return *previous;
  }
  for (const auto& f : layer.dataset.fields)
    if (!numeric || is_numeric(f)) return f.name;
  return std::unexpected(std::string(numeric ? "no numeric field is available for this symbology"
                                             : "no field is available for this symbology"));
}

CommandResult apply_renderer(Session& s, const json& params, map::Renderer renderer) {
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  Layer* l = s.active_map_mut().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no such layer"));
  l->renderer = std::move(renderer);
  bool was_off = l->no_fill == false;
  l->no_fill.reset();
  if (was_off && l->fill_layers.size() == 1) {
    const map::FillLayer& f = l->fill_layers.front();
    if (std::holds_alternative<map::SolidFill>(f.pattern.v) && f.color == map::Rgba{0, 0, 0, 0})
      l->fill_layers.clear();
  }
  return json(nullptr);
}

CommandResult symbology(Session& s, const json& params) {
  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());

  const json* type_j = member(params, "type");
  std::string type = ascii_lower(type_j && type_j->is_string() ? type_j->get_ref<const std::string&>() : "single");
  const bool wants_unique = type == "unique" || type == "uniquevalues";
  const bool wants_graduated = type == "graduated" || type == "graduatedcolors";

  const Layer* found = s.active_map().layer_by_id(*id);
  std::optional<map::Ramp> ramp;
  if (found) {
    if (auto g = std::get_if<map::GraduatedRenderer>(&found->renderer.v); g && wants_graduated) ramp = g->ramp;
    if (auto u = std::get_if<map::UniqueRenderer>(&found->renderer.v); u && wants_unique) ramp = u->ramp;
  }
  if (const json* r = member(params, "ramp"); r && r->is_string()) {
    const std::string& name = r->get_ref<const std::string&>();
    auto resolved = s.resolve_ramp(name);
    if (resolved) {
      ramp = std::move(*resolved);
    } else if (!(ramp && data::text::iequals_ascii(ramp->name(), data::text::trim(name)))) {
      return std::unexpected(resolved.error());
    }
  }

  std::optional<std::vector<double>> breaks;
  if (const json* b = member(params, "breaks"); b && !b->is_null()) {
    if (!b->is_array()) return std::unexpected(std::string("breaks are a list of numbers"));
    breaks.emplace();
    for (const auto& e : *b) {
      if (!e.is_number()) return std::unexpected(std::string("breaks are numbers"));
      breaks->push_back(e.get<double>());
    }
  }

  std::optional<map::ClassMethod> parsed_method;
  if (const json* m = member(params, "method"); m && m->is_string())
    parsed_method = map::parse_class_method(m->get_ref<const std::string&>());
  map::ClassMethod method = parsed_method.value_or(breaks ? map::ClassMethod::Manual : map::ClassMethod::NaturalBreaks);
  if (parsed_method && *parsed_method != map::ClassMethod::Manual && breaks)
    return std::unexpected(fmt::format("breaks go with the manual method, not {}", method_label(*parsed_method)));

  uint32_t classes = 5;
  if (auto c = params::get_f64(params, "classes")) classes = static_cast<uint32_t>(std::clamp(*c, 1.0, 12.0));

  if (!found) return std::unexpected(std::string("no such layer"));
  const map::Symbol base = starting_symbol(*found);

  std::optional<std::string> previous_field;
  if (auto f = renderer_field(found->renderer); f && field_named(found->dataset, *f)) previous_field = *f;

  uint32_t class_limit = 64;
  std::optional<std::string> expression;
  const json* expr_j = member(params, "expression");
  if (expr_j && !expr_j->is_null()) {
    if (!expr_j->is_string()) return std::unexpected(std::string("expression is text"));
    std::string_view t = data::text::trim(expr_j->get_ref<const std::string&>());
    if (!t.empty()) {
      expression = std::string(t);
      if (const json* f = member(params, "field"); f && f->is_string())
        return std::unexpected(std::string("give a field or an expression, not both"));
      if (!wants_unique) return std::unexpected(std::string("only Unique Values class by an expression"));
    }
  } else if (!expr_j && !member(params, "field")) {
    if (auto u = std::get_if<map::UniqueRenderer>(&found->renderer.v); u && u->expression) {
      expression = u->expression;
      class_limit = static_cast<uint32_t>(std::min<size_t>(std::max<size_t>(64, u->classes.size()), 200));
    }
  }

  Kind kind;
  if (type == "single" || type == "singlesymbol") kind = Kind::Single;
  else if (wants_unique) kind = Kind::Unique;
  else if (wants_graduated) kind = Kind::Graduated;
  else if (type == "proportional" || type == "proportionalsymbols") kind = Kind::Proportional;
  else return std::unexpected(fmt::format("unknown symbology '{}'", type));

  // A layer read in place holds only the features of the view it last drew:
  // its classes come from all of its features, read through its source.
  std::optional<Layer> whole;
  const bool classed = kind != Kind::Single &&
                       !(kind == Kind::Proportional && found->dataset.geometry_type != data::GeometryKind::Point);
  if (classed && found->source) {
    auto table = found->load_full_table();
    if (!table) return std::unexpected(table.error());
    whole.emplace(*found);
    whole->dataset = std::move(*table);
  }
  const Layer& layer = whole ? *whole : *found;

  auto query_mask = [&]() -> std::expected<data::Mask, std::string> {
    std::vector<bool> keep = layer.definition_query_mask();
    if (!keep.empty() && std::none_of(keep.begin(), keep.end(), [](bool b) { return b; }))
      return std::unexpected(std::string("no feature passes the definition query"));
    return data::Mask(keep.begin(), keep.end());
  };

  map::Renderer built;
  std::optional<map::UniqueBuild> unique;
  std::optional<std::string> built_field;
  switch (kind) {
    case Kind::Single:
      built.v = map::SingleRenderer{base};
      break;
    case Kind::Unique: {
      const map::Ramp r = ramp.value_or(map::Ramp(map::BuiltInRamp::Harbour));
      std::expected<map::UniqueBuild, std::string> b;
      if (expression) {
        auto mask = query_mask();
        if (!mask) return std::unexpected(mask.error());
        b = map::Renderer::unique_values_for_expression(layer.dataset, *mask, *expression, r, base, class_limit);
        if (b && previous_field) std::get<map::UniqueRenderer>(b->renderer.v).field = *previous_field;
      } else {
        auto mask = query_mask();
        if (!mask) return std::unexpected(mask.error());
        auto field = symbology_field(params, previous_field, layer, false);
        if (!field) return std::unexpected(field.error());
        b = map::Renderer::unique_values_for_field(layer.dataset, *mask, *field, r, base);
      }
      if (!b) return std::unexpected(b.error());
      built = b->renderer;
      unique = std::move(*b);
      break;
    }
    case Kind::Graduated: {
      auto field = symbology_field(params, previous_field, layer, true);
      if (!field) return std::unexpected(field.error());
      if (!breaks)
        if (auto g = std::get_if<map::GraduatedRenderer>(&layer.renderer.v); g && g->field == *field) breaks = g->breaks;
      auto mask = query_mask();
      if (!mask) return std::unexpected(mask.error());
      const map::Ramp r = ramp.value_or(map::Ramp(map::BuiltInRamp::Ember));
      std::expected<map::Renderer, std::string> b;
      if (method == map::ClassMethod::Manual && breaks && !breaks->empty())
        b = map::Renderer::graduated_from_breaks(layer.dataset, *mask, *field, *breaks, r, base);
      else
        b = map::Renderer::graduated_for_field(layer.dataset, *mask, *field, classes, method, r, base);
      if (!b) return std::unexpected(b.error());
      built = std::move(*b);
      break;
    }
    case Kind::Proportional: {
      if (layer.dataset.geometry_type != data::GeometryKind::Point)
        return std::unexpected(std::string("Proportional Symbols needs a point layer"));
      auto mask = query_mask();
      if (!mask) return std::unexpected(mask.error());
      auto field = symbology_field(params, previous_field, layer, true);
      if (!field) return std::unexpected(field.error());
      auto b = map::Renderer::proportional_for_field(layer.dataset, *mask, *field, base);
      if (!b) return std::unexpected(b.error());
      built = std::move(*b);
      break;
    }
  }

  built.keep_hand_edits(layer.renderer, layer.dataset.geometry_type);
  if (layer.no_fill == true) restore_hidden_fills(built);
  const std::string layer_name = layer.name;
  const auto* new_unique = std::get_if<map::UniqueRenderer>(&built.v);
  std::optional<std::string> new_expression = new_unique ? new_unique->expression : std::nullopt;
  std::string new_field = new_unique ? new_unique->field : std::string();

  auto applied = apply_renderer(s, params, std::move(built));
  if (!applied) return applied;

  if (unique && unique->left_out > 0) {
    std::string what = expression ? std::string("the expression gives") : fmt::format("of {}", new_field);
    s.notify(data::diagnostics::sanitize(fmt::format(
                 "{}: {} features whose value is past the first {} values {} ({}) are drawn as <all other values>",
                 layer_name, unique->left_out, class_limit, what, unique->numeric ? "by number" : "in text order")),
             2);
  }
  if (new_expression && expression_uses_map_scale(*new_expression))
    s.notify(data::diagnostics::sanitize(fmt::format(
                 "{}: its classes are the values the expression gives without a map scale; values it gives only "
                 "at some scales, if any, are drawn as <all other values>",
                 layer_name)),
             2);
  return json(nullptr);
}

}  // namespace tolvane::engine::cmd::layer
