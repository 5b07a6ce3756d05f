// Which features a layer counts: the definition-query mask, the mask of what
// it draws at a scale (time window and display filters on top), the extent of
// what the query keeps, legend presence and the style of one feature. A
// definition query that does not parse keeps no feature (never all of them);
// definition_query_error gives the reason for the caller's notice.
#include <algorithm>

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

style::Symbol Layer::feature_symbol(size_t index) const {
  if (graphics) return graphics::feature_style(*this, index);
  return style::class_style(renderer, dataset, index).symbol;
}

style::ClassStyle Layer::feature_symbol_and_strokes(size_t index) const {
  style::ClassStyle out;
  if (graphics) {
    out.symbol = feature_symbol(index);
    return out;
  }
  auto c = style::class_style(renderer, dataset, index);
  out.symbol = c.symbol;
  out.strokes = (style::has_class_strokes(renderer) && c.strokes) ? c.strokes : &line_strokes;
  return out;
}

style::ClassStyle Layer::feature_fills_and_strokes(size_t index) const {
  style::ClassStyle out = feature_symbol_and_strokes(index);
  if (graphics) return out;
  auto c = style::class_style(renderer, dataset, index);
  out.fills = (style::has_class_fills(renderer) && c.fills) ? c.fills : &fill_layers;
  return out;
}

}  // namespace tolvane::map
