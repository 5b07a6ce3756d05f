#include "map/symbology/class_expression.hpp"
#include "map/symbology/renderer.hpp"

namespace tolvane::map {

ClassMatch Renderer::match_class(const data::Dataset& table, size_t feature,
                                 const data::query::Expression* compiled,
                                 std::optional<double> scale) const {
  if (auto g = std::get_if<GraduatedRenderer>(&v)) {
    auto f = symbology::find_field(table, g->field);
    if (!f) return ClassMatch::none();
    auto n = symbology::number_of(symbology::value_of(table, feature, *f));
    if (!n) return ClassMatch::none();
    for (size_t k = 0; k < g->breaks.size(); ++k)
      if (*n <= g->breaks[k]) return ClassMatch::of(k);
    return ClassMatch::of(g->breaks.empty() ? 0 : g->breaks.size() - 1);
  }
  auto u = std::get_if<UniqueRenderer>(&v);
  if (!u) return ClassMatch::none();
  std::string text;
  if (u->expression) {
    if (!compiled) return ClassMatch::other();
    auto t = symbology::class_expression_text(*compiled, table, feature, scale);
    if (!t) return ClassMatch::other();
    text = std::move(*t);
  } else {
    auto f = symbology::find_field(table, u->field);
    if (!f) return ClassMatch::other();
    const auto& val = symbology::value_of(table, feature, *f);
    if (auto s = val.as_text())
      text = *s;
    else
      text = val.fmt();
  }
  for (size_t i = 0; i < u->classes.size(); ++i)
    if (u->classes[i].first == text) return ClassMatch::of(i);
  return ClassMatch::other();
}

}  // namespace tolvane::map
