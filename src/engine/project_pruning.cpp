#include "engine/project_pruning.hpp"

#include <algorithm>
#include <variant>

#include "data/text.hpp"
#include "map/reference_pruning.hpp"

namespace tolvane::engine {

using data::text::iequals_ascii;

const map::Layer* find_layer_by_name(const Project& p, std::string_view name) {
  auto in = [&](const Map& m) -> const map::Layer* {
    for (const auto& l : m.layers)
      if (iequals_ascii(l.name, name)) return &l;
    return nullptr;
  };
  if (p.active_map < p.maps.size())
    if (const auto* l = in(p.maps[p.active_map])) return l;
  for (const auto& m : p.maps)
    if (const auto* l = in(m)) return l;
  return nullptr;
}

bool keep_section_for_layer(const Project& p, std::string_view report_layer, map::ReportSection& section) {
  auto* sub = std::get_if<map::SectionSubreport>(&section);
  if (!sub) return true;
  std::optional<std::string> related;
  for (const auto& m : p.maps) {
    for (const auto& r : m.editing.relationships)
      if ((related = map::other_layer(r, sub->relationship, report_layer))) break;
    if (related) break;
  }
  if (!related) return false;
  const map::Layer* layer = find_layer_by_name(p, *related);
  if (!layer) {
    sub->fields.clear();
    return true;
  }
  std::erase_if(sub->fields, [&](const std::string& f) {
    return std::ranges::none_of(layer->dataset.fields, [&](const data::Field& d) { return iequals_ascii(d.name, f); });
  });
  return true;
}

}  // namespace tolvane::engine
