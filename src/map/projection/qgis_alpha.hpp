// Whether a QGIS style element carries a numeric "alpha" attribute; the
// label-style import uses it to tell colour forms apart.
#pragma once

#include <pugixml.hpp>

namespace tolvane::map::qgis {

// False unless the node is an element whose first "alpha" attribute reads
// as a finite number.
bool element_alpha_is_number(const pugi::xml_node& node);

}  // namespace tolvane::map::qgis
