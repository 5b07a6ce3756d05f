#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "map/symbology/class_colours.hpp"
#include "map/symbology/renderer.hpp"

namespace tolvane::map {
namespace {

struct Gathered {
  std::string field;  // as the table spells it
  std::vector<double> values;  // sorted ascending
};

bool takes_part(const data::Mask& mask, size_t i) { return i >= mask.size() || mask[i] != 0; }

std::expected<Gathered, std::string> gather(const data::Dataset& table, const data::Mask& mask,
                                            std::string_view field) {
  auto f = symbology::find_field(table, field);
  if (!f) return std::unexpected(fmt::format("no field named '{}'", field));
  auto ty = table.fields[*f].ty;
  if (ty != data::FieldType::Integer && ty != data::FieldType::Double)
    return std::unexpected(fmt::format("'{}' is not a numeric field", field));
  Gathered g{table.fields[*f].name, {}};
  for (size_t i = 0; i < table.size(); ++i) {
    if (!takes_part(mask, i)) continue;
    if (auto n = symbology::number_of(symbology::value_of(table, i, *f))) g.values.push_back(*n);
  }
  if (g.values.empty()) return std::unexpected(fmt::format("'{}' has no numeric values", field));
  std::stable_sort(g.values.begin(), g.values.end());
  return g;
}

GraduatedRenderer with_symbols(const data::Dataset& table, Gathered g, std::vector<double> breaks,
                               const Ramp& ramp, const Symbol& base) {
  GraduatedRenderer r;
  r.field = std::move(g.field);
  r.ramp = ramp;
  r.min = g.values.front();
  size_t n = breaks.size();
  r.symbols.reserve(n);
  for (size_t i = 0; i < n; ++i)
    r.symbols.push_back(symbology::apply_class_colour(base, ramp.categorical_color(i, n), table.geometry_type));
  r.breaks = std::move(breaks);
  return r;
}

}  // namespace

std::expected<Renderer, std::string> Renderer::graduated_for_field(
    const data::Dataset& table, const data::Mask& mask, std::string_view field, uint32_t classes,
    ClassMethod method, const Ramp& ramp, const Symbol& base) {
  classes = std::clamp<uint32_t>(classes, 1, 12);
  auto g = gather(table, mask, field);
  if (!g) return std::unexpected(g.error());
  auto breaks = symbology::class_breaks(g->values, classes, method);
  auto r = with_symbols(table, std::move(*g), std::move(breaks), ramp, base);
  r.method = method;
  r.classes = classes;
  return Renderer{std::move(r)};
}

std::expected<Renderer, std::string> Renderer::graduated_from_breaks(
    const data::Dataset& table, const data::Mask& mask, std::string_view field,
    std::vector<double> breaks, const Ramp& ramp, const Symbol& base) {
  auto g = gather(table, mask, field);
  if (!g) return std::unexpected(g.error());
  std::erase_if(breaks, [](double b) { return !std::isfinite(b); });
  std::sort(breaks.begin(), breaks.end());
  breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
  if (breaks.empty()) return std::unexpected(std::string("manual breaks need at least one number"));
  if (g->values.back() > breaks.back()) breaks.push_back(g->values.back());
  if (breaks.size() > 12)
    return std::unexpected(fmt::format("{} classes; Graduated Colors takes at most 12", breaks.size()));
  auto r = with_symbols(table, std::move(*g), std::move(breaks), ramp, base);
  r.method = ClassMethod::Manual;
  r.classes = static_cast<uint32_t>(r.breaks.size());
  return Renderer{std::move(r)};
}

std::expected<Renderer, std::string> Renderer::proportional_for_field(const data::Dataset& table,
                                                                       const data::Mask& mask,
                                                                       std::string_view field,
                                                                       const Symbol& base) {
  auto f = symbology::find_field(table, field);
  if (!f) return std::unexpected(fmt::format("no field named '{}'", field));
  auto ty = table.fields[*f].ty;
  if (ty != data::FieldType::Integer && ty != data::FieldType::Double)
    return std::unexpected(fmt::format("'{}' is not a numeric field", field));
  auto range = table.field_range(*f, mask);
  if (!range) return std::unexpected(fmt::format("'{}' has no numeric values", field));
  ProportionalRenderer p;
  p.field = table.fields[*f].name;
  p.base = base;
  if (p.base.size == 0) p.base.size = 6;
  p.min_size = 4;
  p.max_size = 28;
  p.min = range->first;
  p.max = range->second;
  return Renderer{std::move(p)};
}

}  // namespace tolvane::map
