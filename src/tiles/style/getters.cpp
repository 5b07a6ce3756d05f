// Typed property getters of a style layer, with their defaults and clamps,
// and the elevation colour ramp of colour-relief layers.
#include <algorithm>
#include <cmath>

#include "data/text.hpp"
#include "data/utf8.hpp"
#include "tiles/style/document.hpp"

namespace tolvane::tiles::style {

namespace {

const StyleExpr* lookup(const PropertyMap& map, std::string_view name) {
  auto it = map.find(std::string(name));
  return it == map.end() ? nullptr : &it->second;
}

std::optional<float> finite_f32(const StyleValue& v) {
  const double* d = v.as_number();
  if (!d || !std::isfinite(*d) || !std::isfinite(float(*d))) return std::nullopt;
  return float(*d);
}

std::optional<std::string> layout_text(const StyleLayer& l, std::string_view name, const EvalContext& ctx) {
  auto v = l.layout_value(name, ctx);
  if (v && v->as_string()) return *v->as_string();
  return std::nullopt;
}

std::optional<Color> colour_of(const StyleValue& v) { return as_color(v); }

std::string trim_white(std::string_view s) { return std::string(data::text::trim(s)); }

}  // namespace

bool pattern_property(const StyleLayer& l) {
  return (l.kind == LayerKind::Fill || l.kind == LayerKind::FillExtrusion) &&
         (l.has_paint("fill-pattern") || l.has_paint("fill-extrusion-pattern"));
}

bool StyleLayer::has_paint(std::string_view name) const { return lookup(paint, name) != nullptr; }
bool StyleLayer::has_layout(std::string_view name) const { return lookup(layout, name) != nullptr; }

std::optional<StyleValue> StyleLayer::paint_value(std::string_view name, const EvalContext& ctx) const {
  const StyleExpr* e = lookup(paint, name);
  if (!e) return std::nullopt;
  return evaluate(*e, ctx);
}

std::optional<StyleValue> StyleLayer::layout_value(std::string_view name, const EvalContext& ctx) const {
  const StyleExpr* e = lookup(layout, name);
  if (!e) return std::nullopt;
  return evaluate(*e, ctx);
}

bool StyleLayer::paint_uses_zoom(std::string_view name) const {
  const StyleExpr* e = lookup(paint, name);
  return e && e->uses_operator(ExprOp::Zoom);
}

bool StyleLayer::paint_uses_image(std::string_view name) const {
  const StyleExpr* e = lookup(paint, name);
  return e && e->uses_operator(ExprOp::Image);
}

bool StyleLayer::matches(const EvalContext& ctx) const {
  if (!filter) return true;
  return evaluate(*filter, ctx).is_true();
}

std::optional<float> StyleLayer::paint_number(std::string_view name, const EvalContext& ctx) const {
  auto v = paint_value(name, ctx);
  return v ? finite_f32(*v) : std::nullopt;
}

std::optional<float> StyleLayer::layout_number(std::string_view name, const EvalContext& ctx) const {
  auto v = layout_value(name, ctx);
  return v ? finite_f32(*v) : std::nullopt;
}

std::optional<Color> StyleLayer::paint_color(std::string_view name, const EvalContext& ctx) const {
  auto v = paint_value(name, ctx);
  return v ? colour_of(*v) : std::nullopt;
}

std::vector<Color> StyleLayer::paint_color_list(std::string_view name, const EvalContext& ctx, Color fallback) const {
  auto v = paint_value(name, ctx);
  if (!v) return {fallback};
  if (const ValueList* list = v->as_array()) {
    std::vector<Color> out;
    for (size_t i = 0; i < list->size() && i < 16; ++i) out.push_back(colour_of((*list)[i]).value_or(fallback));
    if (out.empty()) out.push_back(fallback);
    return out;
  }
  return {colour_of(*v).value_or(fallback)};
}

Color StyleLayer::fill_color(const EvalContext& ctx) const {
  return paint_color(kind == LayerKind::FillExtrusion ? "fill-extrusion-color" : "fill-color", ctx)
      .value_or(Color{0, 0, 0, 255});
}

float StyleLayer::fill_opacity(const EvalContext& ctx) const {
  return std::clamp(paint_number(kind == LayerKind::FillExtrusion ? "fill-extrusion-opacity" : "fill-opacity", ctx)
                        .value_or(1.0f),
                    0.0f, 1.0f);
}

std::optional<std::vector<float>> StyleLayer::line_dasharray(const EvalContext& ctx) const {
  auto v = paint_value("line-dasharray", ctx);
  if (!v || !v->as_array()) return std::nullopt;
  const ValueList& list = *v->as_array();
  std::vector<float> out;
  double sum = 0;
  for (size_t i = 0; i < list.size() && i < 64; ++i) {
    const double* d = list[i].as_number();
    if (!d) return std::nullopt;
    float f = float(*d);
    if (!std::isfinite(f) || f < 0) return std::nullopt;
    out.push_back(f);
    sum += f;
  }
  if (!(sum > 0)) return std::nullopt;
  return out;
}

float StyleLayer::color_relief_opacity(float zoom) const {
  return std::clamp(paint_number("color-relief-opacity", EvalContext::at_zoom(zoom)).value_or(1.0f), 0.0f, 1.0f);
}

bool StyleLayer::resampling(float zoom) const {
  auto v = paint_value("resampling", EvalContext::at_zoom(zoom));
  return v && v->as_string() && *v->as_string() == "nearest";
}

HillshadeParams StyleLayer::hillshade(float zoom) const {
  EvalContext ctx = EvalContext::at_zoom(zoom);
  HillshadeParams p;
  auto method = paint_value("hillshade-method", ctx);
  if (method && method->as_string()) {
    const std::string& m = *method->as_string();
    if (m == "basic") p.method = HillshadeMethod::Basic;
    else if (m == "combined") p.method = HillshadeMethod::Combined;
    else if (m == "igor") p.method = HillshadeMethod::Igor;
    else if (m == "multidirectional") p.method = HillshadeMethod::Multidirectional;
  }
  p.exaggeration = std::clamp(paint_number("hillshade-exaggeration", ctx).value_or(0.5f), 0.0f, 1.0f);
  auto list = [&](const char* name, float fallback) {
    auto v = paint_value(name, ctx);
    return v ? v->to_f32_list(fallback) : std::vector<float>{fallback};
  };
  p.directions = list("hillshade-illumination-direction", 335);
  p.altitudes = list("hillshade-illumination-altitude", 45);
  p.shadows = paint_color_list("hillshade-shadow-color", ctx, Color{0, 0, 0, 255});
  p.highlights = paint_color_list("hillshade-highlight-color", ctx, Color{255, 255, 255, 255});
  p.accent = paint_color("hillshade-accent-color", ctx).value_or(Color{0, 0, 0, 255});
  return p;
}

std::optional<ColorRamp> StyleLayer::color_relief_ramp(float zoom) const {
  const StyleExpr* e = lookup(paint, "color-relief-color");
  if (!e) return std::nullopt;
  EvalContext ctx = EvalContext::at_zoom(zoom);
  auto colour = [&](const StyleExpr& x) { return as_color(evaluate(x, ctx)); };
  ColorRamp ramp;
  if (e->kind == ExprKind::Literal) {
    auto c = as_color(e->value);
    if (!c) return std::nullopt;
    ramp.fallback = *c;
    return ramp;
  }
  auto on_elevation = [](const StyleExpr& in) { return in.kind == ExprKind::Call && in.op == ExprOp::Elevation; };
  if ((e->kind != ExprKind::Step && e->kind != ExprKind::Interpolate) || e->args.empty() || !on_elevation(e->args[0]))
    return std::nullopt;
  for (size_t i = 0; i < e->stops.size(); ++i) {
    auto c = colour(e->outputs[i]);
    if (!c) return std::nullopt;
    if (!ramp.stops.empty() && e->stops[i] < ramp.stops.back().first) return std::nullopt;
    ramp.stops.emplace_back(e->stops[i], *c);
  }
  if (e->kind == ExprKind::Step) {
    auto first = colour(e->args[1]);
    if (!first) return std::nullopt;
    ramp.fallback = *first;
  } else {
    if (ramp.stops.empty()) return std::nullopt;
    ramp.interpolate = true;
    ramp.base = e->base;
    ramp.fallback = ramp.stops.front().second;
  }
  return ramp;
}

Color ColorRamp::color_at(double e) const {
  size_t c = size_t(std::upper_bound(stops.begin(), stops.end(), e,
                                     [](double x, const std::pair<double, Color>& s) { return x < s.first; }) -
                    stops.begin());
  if (interpolate && !stops.empty() && e <= stops.front().first) return stops.front().second;
  if (c == 0) return fallback;
  if (!interpolate || c >= stops.size()) return stops[c - 1].second;
  double e0 = stops[c - 1].first, e1 = stops[c].first, d = e1 - e0;
  double t = 0;
  if (d > 0) {
    double linear = (e - e0) / d;
    t = std::fabs(base - 1) < 1e-9 ? linear : (std::pow(base, e - e0) - 1) / (std::pow(base, d) - 1);
    if (!std::isfinite(t)) t = linear;
    t = std::clamp(t, 0.0, 1.0);
  }
  return mix_colors(stops[c - 1].second, stops[c].second, t);
}

std::optional<std::string> StyleLayer::text_field(const EvalContext& ctx) const {
  auto v = layout_value("text-field", ctx);
  if (!v || v->is_null() || v->as_array()) return std::nullopt;
  std::string text = trim_white(to_text(*v));
  if (text.empty()) return std::nullopt;
  switch (text_transform(ctx)) {
    case TextTransform::Uppercase: return data::utf8::to_upper(text);
    case TextTransform::Lowercase: return data::utf8::to_lower(text);
    default: return text;
  }
}

TextTransform StyleLayer::text_transform(const EvalContext& ctx) const {
  auto t = layout_text(*this, "text-transform", ctx);
  if (t == "uppercase") return TextTransform::Uppercase;
  if (t == "lowercase") return TextTransform::Lowercase;
  return TextTransform::None;
}

std::vector<std::string> StyleLayer::text_font(const EvalContext& ctx) const {
  auto v = layout_value("text-font", ctx);
  if (v && v->as_array() && !v->as_array()->empty()) {
    std::vector<std::string> out;
    for (const auto& item : *v->as_array())
      if (item.as_string()) out.push_back(*item.as_string());
    return out;
  }
  return {"Open Sans Regular", "Arial Unicode MS Regular"};
}

float StyleLayer::text_size(const EvalContext& ctx) const {
  auto v = layout_number("text-size", ctx);
  if (!v) return 16;
  return std::max(*v, 0.0f);
}

LineCap StyleLayer::line_cap(const EvalContext& ctx) const {
  auto t = layout_text(*this, "line-cap", ctx);
  if (t == "round") return LineCap::Round;
  if (t == "square") return LineCap::Square;
  return LineCap::Butt;
}

LineJoin StyleLayer::line_join(const EvalContext& ctx) const {
  auto t = layout_text(*this, "line-join", ctx);
  if (t == "round") return LineJoin::Round;
  if (t == "bevel") return LineJoin::Bevel;
  return LineJoin::Miter;
}

SymbolPlacement StyleLayer::symbol_placement(const EvalContext& ctx) const {
  auto t = layout_text(*this, "symbol-placement", ctx);
  if (t == "line") return SymbolPlacement::Line;
  if (t == "line-center") return SymbolPlacement::LineCenter;
  return SymbolPlacement::Point;
}

std::optional<float> StyleLayer::symbol_sort_key(const EvalContext& ctx) const { return layout_number("symbol-sort-key", ctx); }

}  // namespace tolvane::tiles::style
