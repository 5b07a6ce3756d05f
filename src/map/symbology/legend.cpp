#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "map/symbology/class_expression.hpp"
#include "map/symbology/renderer.hpp"

namespace tolvane::map {
namespace {

using data::GeometryKind;

bool stroke_visible(const LineStroke& s, const Symbol& sym) {
  Rgba c = s.color.value_or(sym.stroke);
  float w = s.width.value_or(sym.stroke_width);
  return c.a > 0 && w > 0;
}

bool any_stroke_visible(const std::vector<LineStroke>& list, const Symbol& sym) {
  for (const auto& s : list)
    if (stroke_visible(s, sym)) return true;
  return false;
}

// Whether the "<all other values>" class would draw anything at all.
bool other_visible(const UniqueRenderer& u, GeometryKind kind) {
  const Symbol& s = u.other;
  bool outline = s.stroke.a > 0 && s.stroke_width > 0;
  switch (kind) {
    case GeometryKind::Point:
      return s.size > 0 && (s.fill.a > 0 || outline || any_stroke_visible(u.other_strokes, s));
    case GeometryKind::Polyline:
      return s.stroke.a > 0 || any_stroke_visible(u.other_strokes, s);
    case GeometryKind::Polygon:
      if (s.fill.a > 0 || outline) return true;
      for (const auto& f : u.other_fills)
        if (f.is_visible(s.fill)) return true;
      return false;
    default:
      return s.fill.a > 0 || outline || any_stroke_visible(u.other_strokes, s);
  }
}

bool takes_part(const data::Mask& mask, size_t i) { return i >= mask.size() || mask[i] != 0; }

}  // namespace

namespace symbology {

std::string compact_number(double x) {
  double a = std::fabs(x);
  if (std::round(a / 100000) >= 10000) return fmt::format("{:.1f}B", x / 1e9);
  if (std::round(a / 1000) >= 1000) return fmt::format("{:.1f}M", x / 1e6);
  if (std::round(a) >= 10000) return fmt::format("{:.0f}K", x / 1000);
  if (std::round(100 * a) >= 10000 || x == std::floor(x)) return fmt::format("{:.0f}", x);
  return fmt::format("{:.2f}", x);
}

std::string range_label(double low, double high) {
  return compact_number(low) + " \u2013 " + compact_number(high);
}

}  // namespace symbology

std::vector<LegendRow> Renderer::legend_entries() const {
  std::vector<LegendRow> rows;
  if (auto u = std::get_if<UniqueRenderer>(&v)) {
    for (size_t i : unique_display_order())
      rows.push_back(LegendRow{unique_class_label(u->classes[i].first), u->classes[i].second, false});
    rows.push_back(LegendRow{u->other_label.value_or("<all other values>"), u->other, true});
  } else if (auto g = std::get_if<GraduatedRenderer>(&v)) {
    size_t n = std::min(g->breaks.size(), g->symbols.size());
    double low = g->min;
    for (size_t i = 0; i < n; ++i) {
      auto it = g->class_labels.find(i);
      std::string label = it != g->class_labels.end() ? it->second : symbology::range_label(low, g->breaks[i]);
      rows.push_back(LegendRow{std::move(label), g->symbols[i], false});
      low = g->breaks[i];
    }
  } else if (auto p = std::get_if<ProportionalRenderer>(&v)) {
    const float sizes[] = {p->min_size, p->min_size + (p->max_size - p->min_size) * 0.707f, p->max_size};
    const double values[] = {p->min, (p->min + p->max) / 2, p->max};
    for (int i = 0; i < 3; ++i) {
      Symbol s = p->base;
      s.size = sizes[i];
      rows.push_back(LegendRow{symbology::compact_number(values[i]), s, false});
    }
  }
  return rows;
}

std::vector<LegendRow> Renderer::legend_rows(const data::Dataset& table, const data::Mask& mask,
                                             bool scale_known, double scale) const {
  auto u = std::get_if<UniqueRenderer>(&v);
  if (!u) return legend_entries();
  bool show_other = other_visible(*u, table.geometry_type);
  const size_t classes = u->classes.size();
  if (u->expression) {
    uint64_t per = std::max<uint64_t>(classes, 1);
    uint64_t features = table.size();
    bool over = features != 0 && per > std::numeric_limits<uint64_t>::max() / features;
    if (over || per * features > 2'000'000) {
      auto rows = legend_entries();
      if (!show_other) rows.pop_back();
      return rows;
    }
  }
  std::shared_ptr<const data::query::Expression> compiled;
  if (u->expression) compiled = symbology::compile_class_expression(*u, table);
  std::optional<double> s;
  if (scale_known && std::isfinite(scale) && scale > 0) s = scale;
  std::vector<bool> used(classes, false);
  bool other_used = false;
  size_t marked = 0;
  for (size_t i = 0; i < table.size() && marked < classes + 1; ++i) {
    if (!takes_part(mask, i)) continue;
    auto m = match_class(table, i, compiled.get(), s);
    if (m.kind == ClassMatch::Kind::Class && m.index < classes) {
      if (!used[m.index]) {
        used[m.index] = true;
        ++marked;
      }
    } else if (!other_used) {
      other_used = true;
      ++marked;
    }
  }
  std::vector<LegendRow> rows;
  for (size_t i : unique_display_order())
    if (used[i]) rows.push_back(LegendRow{unique_class_label(u->classes[i].first), u->classes[i].second, false});
  if (other_used && show_other)
    rows.push_back(LegendRow{u->other_label.value_or("<all other values>"), u->other, true});
  return rows;
}

}  // namespace tolvane::map
