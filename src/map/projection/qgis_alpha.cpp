#include "map/projection/qgis_alpha.hpp"

#include <cmath>
#include <cstring>

#include "geom/proj_tokens.hpp"

namespace tolvane::map::qgis {

bool element_alpha_is_number(const pugi::xml_node& node) {
  if (node.type() != pugi::node_element) return false;
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    if (std::strcmp(a.name(), "alpha") != 0) continue;
    auto v = geom::proj_tokens::parse_decimal(a.value());
    return v && std::isfinite(*v);
  }
  return false;
}

}  // namespace tolvane::map::qgis
