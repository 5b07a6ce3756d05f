// Which features a layer counts: the definition-query mask, the mask of what
// it draws at a scale (time window and display filters on top), the extent of
// what the query keeps, legend presence and the style of one feature. A
// definition query that does not parse keeps no feature (never all of them);
// definition_query_error gives the reason for the caller's notice.
#include <algorithm>
#include <cmath>

#include "data/query/evaluate.hpp"
#include "data/query/expression.hpp"
#include "data/text.hpp"
#include "map/graphics.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"

namespace tolvane::map {
namespace {

bool filter_applies(const DisplayFilter& f, double s) {
  return (!f.min_scale || *f.min_scale >= s) && (!f.max_scale || s >= *f.max_scale);
}

std::optional<std::string_view> active_query(const Layer& l) {
  if (!l.definition_query) return std::nullopt;
  std::string_view q = data::text::trim(*l.definition_query);
  if (q.empty()) return std::nullopt;
  return q;
}

// Sets mask[i] to false where the parsed clause is not true.
void and_clause(const data::Dataset& ds, const data::query::Expression& e, std::vector<bool>& mask) {
  std::optional<double> no_scale;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (!mask[i]) continue;
    data::query::EvalContext ctx{ds, no_scale, i};
    mask[i] = data::query::test_predicate(ctx, e) == data::query::Truth::True;
  }
}

}  // namespace

std::optional<std::string> Layer::definition_query_error() const {
  auto q = active_query(*this);
  if (!q) return std::nullopt;
  auto parsed = data::query::parse_expression(*q, dataset);
  if (parsed) return std::nullopt;
  return parsed.error();
}

std::vector<bool> Layer::definition_query_mask() const {
  std::vector<bool> mask(dataset.size(), true);
  auto q = active_query(*this);
  if (!q) return mask;
  auto parsed = data::query::parse_expression(*q, dataset);
  if (!parsed) return std::vector<bool>(dataset.size(), false);
  and_clause(dataset, *parsed, mask);
  return mask;
}

std::vector<bool> Layer::visible_feature_mask(double s) const {
  std::vector<bool> mask = definition_query_mask();
  if (time)
    if (auto tm = time->feature_mask(dataset)) {
      size_t n = std::min(mask.size(), tm->size());
      for (size_t i = 0; i < n; ++i) mask[i] = mask[i] && (*tm)[i];
    }
  for (const auto& f : display_filters) {
    if (!filter_applies(f, s)) continue;
    auto parsed = data::query::parse_expression(f.where, dataset);
    if (!parsed) continue;
    and_clause(dataset, *parsed, mask);
  }
  return mask;
}

geom::Extent Layer::query_extent() const {
  if (active_query(*this) && !raster && !source) {
    auto mask = definition_query_mask();
    const auto& feats = dataset.features();
    size_t n = std::min(mask.size(), feats.size());
    geom::Extent out;
    for (size_t i = 0; i < n; ++i)
      if (mask[i] && feats[i].geometry) union_box(out, data::geometry::bbox(*feats[i].geometry));
    return out;
  }
  return extent();
}

std::optional<std::vector<bool>> Layer::legend_mask_in_view(double s) const {
  if ((min_scale && !(*min_scale >= s)) || (max_scale && !(s >= *max_scale))) return std::nullopt;
  bool filtered = active_query(*this) || (time && time->window) || !display_filters.empty();
  if (filtered) {
    auto mask = visible_feature_mask(s);
    if (std::none_of(mask.begin(), mask.end(), [](bool b) { return b; })) return std::nullopt;
    return mask;
  }
  if (dataset.size() == 0) return std::nullopt;
  return std::vector<bool>(dataset.size(), true);
}

std::optional<std::vector<LegendRow>> Layer::legend_classes_in_view(double s) const {
  auto mask = legend_mask_in_view(s);
  if (!mask) return std::nullopt;
  data::Mask m;
  if (std::find(mask->begin(), mask->end(), false) != mask->end()) m.assign(mask->begin(), mask->end());
  return renderer.legend_rows(dataset, m, std::isfinite(s), s);
}

Symbol Layer::feature_symbol(size_t index) const {
  if (graphics) return graphics::feature_style(*this, index);
  return renderer.feature_symbol(dataset, index);
}

// The class lists win where the class has its own; the layer's lists otherwise.
static ClassStyle with_layer_lists(const Layer& l, ClassStyle c) {
  if (!c.strokes) c.strokes = &l.line_strokes;
  if (!c.fills) c.fills = &l.fill_layers;
  return c;
}

ClassStyle Layer::feature_symbol_and_strokes(size_t index) const {
  if (graphics) return ClassStyle{feature_symbol(index), nullptr, nullptr};
  auto [sym, strokes] = renderer.class_symbol_and_strokes(dataset, index);
  return ClassStyle{std::move(sym), strokes ? strokes : &line_strokes, nullptr};
}

ClassStyle Layer::feature_fills_and_strokes(size_t index) const {
  if (graphics) return ClassStyle{feature_symbol(index), nullptr, nullptr};
  return with_layer_lists(*this, renderer.class_style(dataset, index));
}

ClassStyle Layer::class_fills_and_strokes(size_t index, const data::query::Expression* compiled) const {
  const auto* u = std::get_if<UniqueRenderer>(&renderer.v);
  if (graphics || !u || !u->expression) return feature_fills_and_strokes(index);
  return with_layer_lists(*this, renderer.class_style_compiled(dataset, index, compiled));
}

}  // namespace tolvane::map
