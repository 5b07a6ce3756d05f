// layer.fillLayers: the stack of fills drawn inside a polygon's outline, for
// the layer or for one class of its renderer. Every fill is read and checked
// before the layer is looked at, so a refused list changes nothing.
#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/text.hpp"
#include "engine/cmd/layer/class_params.hpp"
#include "engine/cmd/layer/symbology.hpp"
#include "engine/model.hpp"
#include "engine/session.hpp"
#include "map/symbology/colour.hpp"
#include "map/symbology/font_names.hpp"

namespace tolvane::engine::cmd::layer {

using nlohmann::json;

namespace {

constexpr size_t kMaxFills = 8;
constexpr size_t kMaxStops = 16;
constexpr uint8_t kMaxBlur = 17;
constexpr double kLimit = 1'000'000;

using Fail = std::unexpected<std::string>;

Fail fill_error(size_t n, std::string_view error) { return Fail(fmt::format("fill {}: {}", n, error)); }

const json* key_of(const json& fill, std::string_view key) {
  auto it = fill.find(key);
  return it == fill.end() || it->is_null() ? nullptr : &*it;
}

std::optional<float> number_f32(const json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return static_cast<float>(std::clamp(d, -kLimit, kLimit));
}

std::expected<float, std::string> fill_number(const json& fill, size_t n, std::string_view key, float dflt) {
  const json* v = key_of(fill, key);
  if (!v) return dflt;
  if (auto f = number_f32(*v)) return *f;
  return fill_error(n, fmt::format("{} is a number", key));
}

std::expected<std::array<float, 2>, std::string> fill_pair(const json& fill, size_t n, std::string_view key,
                                                           std::array<float, 2> dflt) {
  const json* v = key_of(fill, key);
  if (!v) return dflt;
  if (auto f = number_f32(*v)) return std::array<float, 2>{*f, *f};
  if (v->is_array() && v->size() == 2) {
    auto a = number_f32((*v)[0]);
    auto b = number_f32((*v)[1]);
    if (a && b) return std::array<float, 2>{*a, *b};
  }
  return fill_error(n, fmt::format("{} is a number or [across, down]", key));
}

std::expected<map::GradientPoint, std::string> fill_point(const json& fill, size_t n, std::string_view key,
                                                          map::GradientPoint dflt) {
  const json* v = key_of(fill, key);
  if (!v) return dflt;
  if (v->is_string() && data::text::iequals_ascii(v->get_ref<const std::string&>(), "centroid"))
    return map::GradientPoint{true, dflt.x, dflt.y};
  auto p = fill_pair(fill, n, key, {dflt.x, dflt.y});
  if (!p) return fill_error(n, fmt::format("{} is [across, down] (0..1 in the box) or \"centroid\"", key));
  return map::GradientPoint{false, (*p)[0], (*p)[1]};
}

std::expected<uint8_t, std::string> fill_choice(const json& fill, size_t n, std::string_view key,
                                                const std::array<std::string_view, 3>& names) {
  const json* v = key_of(fill, key);
  if (!v) return uint8_t{0};
  if (v->is_string()) {
    auto t = data::text::trim(v->get_ref<const std::string&>());
    for (size_t i = 0; i < names.size(); ++i)
      if (data::text::iequals_ascii(t, names[i])) return static_cast<uint8_t>(i);
  }
  return fill_error(n, fmt::format("{} is \"{}\", \"{}\", \"{}\"", key, names[0], names[1], names[2]));
}

std::expected<bool, std::string> fill_bool(const json& fill, size_t n, std::string_view key) {
  const json* v = key_of(fill, key);
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  return fill_error(n, fmt::format("{} is true or false", key));
}

std::expected<std::optional<map::Rgba>, std::string> fill_colour(const json& fill, size_t n, std::string_view key) {
  const json* v = key_of(fill, key);
  if (!v) return std::optional<map::Rgba>{};
  if (v->is_string())
    if (auto c = map::color::parse_hex(v->get_ref<const std::string&>())) return std::optional<map::Rgba>(*c);
  return fill_error(n, fmt::format("{} must be #RRGGBB or #RRGGBBAA", key));
}

std::optional<map::MarkerShape::Kind> find_marker_shape(std::string_view text) {
  using K = map::MarkerShape::Kind;
  constexpr std::pair<std::string_view, K> kShapes[] = {
      {"Circle", K::Circle}, {"Square", K::Square}, {"Triangle", K::Triangle}, {"Diamond", K::Diamond}, {"Star", K::Star}};
  auto t = data::text::trim(text);
  for (auto [name, kind] : kShapes)
    if (data::text::iequals_ascii(t, name)) return kind;
  return std::nullopt;
}

std::expected<map::DotsFill, std::string> read_dots(const json& fill, size_t n) {
  map::DotsFill d;
  const json* marker = key_of(fill, "marker");
  if (marker) {
    if (!marker->is_string())
      return fill_error(n, R"(marker is "circle", "square", "triangle", "diamond" or "star")");
    auto kind = find_marker_shape(marker->get_ref<const std::string&>());
    if (!kind) return fill_error(n, fmt::format("unknown marker '{}'", marker->get_ref<const std::string&>()));
    d.marker.kind = *kind;
  }
  auto ch = char_param(fill);
  if (!ch) return fill_error(n, ch.error());
  if (*ch) {
    if (marker) return fill_error(n, "give a marker or a char, not both");
    const json* font = key_of(fill, "font");
    d.marker.kind = map::MarkerShape::Kind::Char;
    d.marker.glyph.ch = **ch;
    d.marker.glyph.font = font && font->is_string()
                              ? map::symbology::intern_font_name(font->get_ref<const std::string&>())
                              : std::string_view();
  }
  auto size = fill_number(fill, n, "size", 3);
  if (!size) return Fail(size.error());
  d.size = *size;
  auto outline = fill_colour(fill, n, "outline");
  if (!outline) return Fail(outline.error());
  d.outline = *outline;
  auto ow = fill_number(fill, n, "outlineWidth", 0);
  if (!ow) return Fail(ow.error());
  d.outline_width = *ow;
  auto spacing = fill_pair(fill, n, "spacing", {8, 8});
  if (!spacing) return Fail(spacing.error());
  auto displacement = fill_pair(fill, n, "displacement", {0, 0});
  if (!displacement) return Fail(displacement.error());
  auto offset = fill_pair(fill, n, "offset", {0, 0});
  if (!offset) return Fail(offset.error());
  d.spacing = *spacing;
  d.displacement = *displacement;
  d.offset = *offset;
  return d;
}

struct Shading {
  map::Rgba color2{255, 255, 255, 255};
  map::FillStops stops;
  bool discrete = false;
};

std::expected<Shading, std::string> read_shading(const json& fill, size_t n) {
  Shading out;
  auto c2 = fill_colour(fill, n, "color2");
  if (!c2) return Fail(c2.error());
  if (*c2) out.color2 = **c2;
  if (const json* stops = key_of(fill, "stops")) {
    if (!stops->is_array() || stops->size() > kMaxStops)
      return fill_error(n, fmt::format(R"(stops is a list of at most {} [0..1, "#RRGGBB"])", kMaxStops));
    std::vector<map::Stop> read;
    for (const json& st : *stops) {
      std::optional<float> at;
      std::optional<map::Rgba> col;
      if (st.is_array() && st.size() == 2) {
        at = number_f32(st[0]);
        if (st[1].is_string()) col = map::color::parse_hex(st[1].get_ref<const std::string&>());
      }
      if (!at || !col) return fill_error(n, R"(each stop is [0..1, "#RRGGBB" or "#RRGGBBAA"])");
      read.push_back({*at, *col});
    }
    out.stops = map::FillStops::from_stops(std::move(read));
  }
  auto discrete = fill_bool(fill, n, "discrete");
  if (!discrete) return Fail(discrete.error());
  out.discrete = *discrete;
  return out;
}

std::expected<map::GradientFill, std::string> read_gradient(const json& fill, size_t n, Shading sh) {
  map::GradientFill g;
  g.color2 = sh.color2;
  g.stops = sh.stops;
  g.discrete = sh.discrete;
  auto shape = fill_choice(fill, n, "shape", {"linear", "radial", "conical"});
  if (!shape) return Fail(shape.error());
  auto spread = fill_choice(fill, n, "spread", {"pad", "reflect", "repeat"});
  if (!spread) return Fail(spread.error());
  auto from = fill_point(fill, n, "from", {false, 0.5f, 0});
  if (!from) return Fail(from.error());
  auto to = fill_point(fill, n, "to", {false, 0.5f, 1});
  if (!to) return Fail(to.error());
  auto angle = fill_number(fill, n, "angle", 0);
  if (!angle) return Fail(angle.error());
  auto in_view = fill_bool(fill, n, "inView");
  if (!in_view) return Fail(in_view.error());
  g.shape = static_cast<map::GradientShape>(*shape);
  g.spread = static_cast<map::GradientSpread>(*spread);
  g.from = *from;
  g.to = *to;
  g.angle = *angle;
  g.in_view = *in_view;
  return g;
}

std::expected<map::ShapeburstFill, std::string> read_shapeburst(const json& fill, size_t n, Shading sh) {
  map::ShapeburstFill b;
  b.color2 = sh.color2;
  b.stops = sh.stops;
  b.discrete = sh.discrete;
  auto blur = fill_number(fill, n, "blur", 0);
  if (!blur) return Fail(blur.error());
  if (!(*blur >= 0 && *blur <= kMaxBlur)) return fill_error(n, fmt::format("blur is 0 to {}", kMaxBlur));
  b.blur = static_cast<uint8_t>(std::round(*blur));
  if (const json* d = key_of(fill, "distance")) {
    auto f = number_f32(*d);
    if (!f || *f < 0) return fill_error(n, "distance is points (0 or more) or null");
    b.distance = *f;
  }
  auto ignore = fill_bool(fill, n, "ignoreRings");
  if (!ignore) return Fail(ignore.error());
  b.ignore_rings = *ignore;
  return b;
}

std::expected<map::FillLayer, std::string> read_fill(const json& fill, size_t n) {
  if (!fill.is_object()) return Fail(fmt::format("fill {} is not an object", n));
  map::FillLayer out;
  std::string_view pattern = "solid";
  if (const json* p = key_of(fill, "pattern")) {
    constexpr std::string_view kPatterns[] = {"solid", "hatch", "dots", "gradient", "shapeburst"};
    auto it = p->is_string() ? std::ranges::find(kPatterns, p->get_ref<const std::string&>()) : std::end(kPatterns);
    if (it == std::end(kPatterns))
      return fill_error(n, R"(pattern is "solid", "hatch", "dots", "gradient" or "shapeburst")");
    pattern = *it;
  }
  if (pattern == "hatch") {
    map::HatchFill h;
    for (auto [key, field] : {std::pair{"angle", &map::HatchFill::angle}, std::pair{"spacing", &map::HatchFill::spacing},
                              std::pair{"width", &map::HatchFill::width}, std::pair{"offset", &map::HatchFill::offset}}) {
      auto v = fill_number(fill, n, key, h.*field);
      if (!v) return Fail(v.error());
      h.*field = *v;
    }
    out.pattern.v = h;
  } else if (pattern == "dots") {
    auto d = read_dots(fill, n);
    if (!d) return Fail(d.error());
    out.pattern.v = std::move(*d);
  } else if (pattern == "gradient" || pattern == "shapeburst") {
    auto sh = read_shading(fill, n);
    if (!sh) return Fail(sh.error());
    if (pattern == "gradient") {
      auto g = read_gradient(fill, n, *sh);
      if (!g) return Fail(g.error());
      out.pattern.v = *g;
    } else {
      auto b = read_shapeburst(fill, n, *sh);
      if (!b) return Fail(b.error());
      out.pattern.v = *b;
    }
  }
  auto color = fill_colour(fill, n, "color");
  if (!color) return Fail(color.error());
  out.color = *color;
  return map::FillPattern::clamp(std::move(out));
}

bool holds_polygons(const Layer& l) {
  if (l.dataset.geometry_type == data::GeometryKind::Polygon) return true;
  for (const auto& f : l.dataset.features())
    if (f.geometry && std::holds_alternative<data::MultiPolygon>(*f.geometry)) return true;
  return false;
}

// The writable symbol of the named class; none when the renderer has no such class.
map::Symbol* class_symbol_mut(map::Renderer& r, const map::ClassKey& key) {
  if (auto* u = std::get_if<map::UniqueRenderer>(&r.v)) {
    if (key.kind == map::ClassKey::Kind::Other) return &u->other;
    if (key.kind != map::ClassKey::Kind::Value) return nullptr;
    for (auto& [value, symbol] : u->classes)
      if (value == key.value) return &symbol;
    return nullptr;
  }
  if (auto* g = std::get_if<map::GraduatedRenderer>(&r.v))
    if (key.kind == map::ClassKey::Kind::Index && key.index < g->symbols.size()) return &g->symbols[key.index];
  return nullptr;
}

}  // namespace

CommandResult fill_layers(Session& s, const json& params) {
  auto selector = class_selector(params);
  if (!selector) return std::unexpected(selector.error());
  const json* list = params.is_object() && params.contains("fills") ? &params["fills"] : nullptr;
  if (!list || !list->is_array())
    return std::unexpected(std::string("fills is a list of fills ([] for the symbol's single fill)"));
  if (list->size() > kMaxFills) return std::unexpected(fmt::format("at most {} fills", kMaxFills));
  std::vector<map::FillLayer> fills;
  for (size_t i = 0; i < list->size(); ++i) {
    auto f = read_fill((*list)[i], i + 1);
    if (!f) return std::unexpected(f.error());
    fills.push_back(std::move(*f));
  }

  auto id = s.resolve_layer(params);
  if (!id) return std::unexpected(id.error());
  Layer* l = s.active_map_mut().layer_by_id(*id);
  if (!l) return std::unexpected(std::string("no such layer"));
  if (!holds_polygons(*l) || l->graphics || model::is_raster(*l))
    return std::unexpected(std::string("this works on layers containing polygons"));

  const size_t given = fills.size();
  const bool complete = !fills.empty() && std::ranges::all_of(fills, [](const auto& f) { return f.color.has_value(); });
  if (!*selector) {
    if (l->no_fill == true && !complete) {
      restore_hidden_fills(l->renderer);
      l->no_fill.reset();
    } else if (l->no_fill == false) {
      l->no_fill.reset();
    }
    l->fill_layers = std::move(fills);
  } else {
    if (fills.empty() && l->no_fill == false) fills.push_back(map::FillLayer{});
    if (auto r = l->renderer.set_class_fills(**selector, std::move(fills)); !r) return std::unexpected(r.error());
    if (!complete && l->no_fill == true)
      if (map::Symbol* sym = class_symbol_mut(l->renderer, **selector); sym && sym->fill.a == 0) sym->fill.a = 0xAA;
  }
  return json{{"fills", given}};
}

}  // namespace tolvane::engine::cmd::layer
