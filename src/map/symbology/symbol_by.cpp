#include "map/symbology/symbol_by.hpp"

#include <algorithm>
#include <cmath>

#include "data/colour.hpp"
#include "data/query/evaluate.hpp"
#include "data/query/expression.hpp"
#include "map/symbology/class_expression.hpp"

namespace tolvane::map {
namespace {

using Expr = std::shared_ptr<const data::query::Expression>;

Expr parse_or_drop(const std::optional<std::string>& text, const data::Dataset& table) {
  if (!text) return nullptr;
  auto e = data::query::parse_expression(*text, table);
  if (!e) return nullptr;  // the command that set the expression reported it
  return std::make_shared<const data::query::Expression>(std::move(*e));
}

float clampf(double v, double lo, double hi) { return static_cast<float>(std::clamp(v, lo, hi)); }

// The class symbol before any override (steps 1 to 3 of the per-feature style).
Symbol class_symbol_of(const StyleContext& ctx, size_t feature) {
  const StyledLayer& l = ctx.layer;
  if (ctx.class_expression && !l.graphics) {
    auto m = l.renderer->match_class(*l.table, feature, ctx.class_expression->expr.get(),
                                     ctx.class_expression->scale);
    return l.renderer->class_symbol(*l.table, feature, m);
  }
  if (l.graphics) return l.graphics_style ? l.graphics_style(feature) : Symbol{};
  return l.renderer->feature_symbol(*l.table, feature);
}

// The class's own lists, each falling back by itself to the layer's.
std::pair<const std::vector<LineStroke>*, const std::vector<FillLayer>*> lists_of(const StyleContext& ctx,
                                                                                 size_t feature) {
  const StyledLayer& l = ctx.layer;
  if (l.graphics) return {nullptr, nullptr};
  ClassStyle cs = ctx.class_expression
                      ? l.renderer->class_style_compiled(*l.table, feature, ctx.class_expression->expr.get())
                      : l.renderer->class_style(*l.table, feature);
  return {cs.strokes ? cs.strokes : l.line_strokes, cs.fills ? cs.fills : l.fill_layers};
}

}  // namespace

float MarkerRotation::angle_for(const data::Dataset& table, size_t feature) const {
  auto f = symbology::find_field(table, field);
  if (!f) return 0;
  auto n = symbology::number_of(symbology::value_of(table, feature, *f));
  if (!n) return 0;
  auto a = static_cast<float>(reduce_degrees(*n));
  if (a >= 360.0f) a = 0;
  return counterclockwise ? -a : a;
}

StyleContext SymbolBy::compile(const StyledLayer& layer, bool scale_known, double scale) {
  StyleContext ctx;
  ctx.layer = layer;
  if (scale_known && std::isfinite(scale) && scale > 0) ctx.scale = scale;
  if (layer.graphics) return ctx;
  const data::Dataset& table = *layer.table;
  if (layer.symbol_by && layer.symbol_by->any()) {
    const SymbolBy& by = *layer.symbol_by;
    StyleContext::Overrides o{parse_or_drop(by.size, table), parse_or_drop(by.fill, table),
                              parse_or_drop(by.stroke, table), parse_or_drop(by.stroke_width, table),
                              parse_or_drop(by.angle, table)};
    if (o.size || o.fill || o.stroke || o.stroke_width || o.angle) ctx.symbol_by = std::move(o);
  }
  ctx.point_layer = table.geometry_type == data::GeometryKind::Point;
  if (auto u = std::get_if<UniqueRenderer>(&layer.renderer->v); u && u->expression)
    ctx.class_expression = StyleContext::ClassExpression{ctx.scale, symbology::compile_class_expression(*u, table)};
  return ctx;
}

std::optional<double> SymbolBy::number_for(const StyleContext& ctx, const data::query::Expression* e,
                                           size_t feature) {
  if (!e) return std::nullopt;
  data::query::ValueRef v = data::query::eval_expression({*ctx.layer.table, ctx.scale, feature}, *e);
  return symbology::number_of(v.get());
}

std::optional<Rgba> SymbolBy::color_for(const StyleContext& ctx, const data::query::Expression* e,
                                        ColourCache& cache, size_t feature) {
  if (!e) return std::nullopt;
  data::query::ValueRef v = data::query::eval_expression({*ctx.layer.table, ctx.scale, feature}, *e);
  const std::string* text = v->as_text();
  if (!text) return std::nullopt;
  if (cache.busy) return data::color::parse(*text);
  cache.busy = true;
  if (!cache.filled || cache.text != *text) {
    cache.text = *text;
    cache.result = data::color::parse(*text);
    cache.filled = true;
  }
  cache.busy = false;
  return cache.result;
}

Symbol SymbolBy::apply(const StyleContext& ctx, size_t feature, Symbol s) {
  if (!ctx.symbol_by) return s;
  const auto& o = *ctx.symbol_by;
  if (auto v = number_for(ctx, o.size.get(), feature)) {
    s.size = clampf(*v, 0, 400);
    if (s.size == 0 && ctx.point_layer) {
      s.fill = Rgba{0, 0, 0, 0};
      s.stroke = Rgba{0, 0, 0, 0};
      s.stroke_width = 0;
      return s;
    }
  }
  if (auto v = number_for(ctx, o.stroke_width.get(), feature)) s.stroke_width = clampf(*v, 0, 100);
  if (auto c = color_for(ctx, o.fill.get(), ctx.fill_cache, feature)) s.fill = *c;
  if (auto c = color_for(ctx, o.stroke.get(), ctx.stroke_cache, feature)) s.stroke = *c;
  return s;
}

std::optional<std::vector<LineStroke>> SymbolBy::scaled_marks(const StyleContext& ctx, size_t feature,
                                                              const std::vector<LineStroke>& strokes) {
  if (!ctx.symbol_by || strokes.empty() || !ctx.point_layer) return std::nullopt;
  auto v = number_for(ctx, ctx.symbol_by->size.get(), feature);
  if (!v) return std::nullopt;
  float s = clampf(*v, 0, 400);
  if (s == 0) return std::vector<LineStroke>{};
  float base;
  if (auto p = std::get_if<ProportionalRenderer>(&ctx.layer.renderer->v))
    base = p->base.size;
  else
    base = class_symbol_of(ctx, feature).size;
  if (!(base > 0)) return std::nullopt;
  float r = s / base;
  std::vector<LineStroke> out;
  out.reserve(strokes.size());
  for (LineStroke st : strokes) {
    st.offset *= r;
    if (st.markers) {
      st.markers->size *= r;
      st.markers->offset_along *= r;
    }
    out.push_back(LineStroke::clamp(std::move(st)));
  }
  return out;
}

namespace symbology {

Symbol feature_style(const StyleContext& ctx, size_t feature) {
  return SymbolBy::apply(ctx, feature, class_symbol_of(ctx, feature));
}

std::pair<Symbol, const std::vector<LineStroke>*> feature_style_with_strokes(const StyleContext& ctx,
                                                                             size_t feature) {
  auto [strokes, fills] = lists_of(ctx, feature);
  return {feature_style(ctx, feature), strokes};
}

std::tuple<Symbol, const std::vector<LineStroke>*, const std::vector<FillLayer>*> feature_style_full(
    const StyleContext& ctx, size_t feature) {
  auto [strokes, fills] = lists_of(ctx, feature);
  return {feature_style(ctx, feature), strokes, fills};
}

float marker_angle(const StyleContext& ctx, size_t feature) {
  if (ctx.symbol_by && ctx.symbol_by->angle) {
    if (auto v = SymbolBy::number_for(ctx, ctx.symbol_by->angle.get(), feature)) {
      auto a = static_cast<float>(reduce_degrees(*v));
      return a >= 360.0f ? 0.0f : a;
    }
  }
  if (!ctx.layer.graphics && ctx.layer.marker_rotation)
    return ctx.layer.marker_rotation->angle_for(*ctx.layer.table, feature);
  return 0;
}

bool table_has_geometry_kind(const data::Dataset& table, int kind) {
  uint8_t want = kind == 0 ? 1 : kind == 1 ? 2 : kind == 2 ? 4 : 0;
  for (const auto& f : table.features()) {
    if (!f.geometry) continue;
    uint8_t bit = std::visit(
        [](const auto& g) -> uint8_t {
          using T = std::decay_t<decltype(g)>;
          if constexpr (std::is_same_v<T, data::Point> || std::is_same_v<T, data::MultiPoint>) return 1;
          else if constexpr (std::is_same_v<T, data::MultiLineString>) return 2;
          else return 4;
        },
        *f.geometry);
    if (bit & want) return true;
  }
  return false;
}

}  // namespace symbology
}  // namespace tolvane::map
