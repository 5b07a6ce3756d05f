// A map's editing set-up and a layer's data design as the project file
// stores them.
#pragma once

#include <string>

#include "map/design.hpp"
#include "map/editing.hpp"
#include "map/records/json_io.hpp"

namespace tolvane::map::records {

void write_map_editing(const MapEditing& e, std::string& out);
MapEditing read_map_editing(Reader& r);
void write_topology_rule(const TopologyRule& t, std::string& out);
TopologyRule read_topology_rule(Reader& r);
void write_design(const Design& d, std::string& out);
Design read_design(Reader& r);

}  // namespace tolvane::map::records
