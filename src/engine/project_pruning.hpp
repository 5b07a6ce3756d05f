// Project-wide lookups by layer name and the pruning of report sections that
// name layers and fields through a map's relationships.
#pragma once

#include <string_view>

#include "engine/project.hpp"
#include "map/report.hpp"

namespace tolvane::engine {

// The layer of that name (ASCII case ignored): the active map's first match,
// else the first match in the maps in order.
const map::Layer* find_layer_by_name(const Project& p, std::string_view name);

// Whether a section of a report on `report_layer` stays. A subreport stays
// when some map relates the report's layer through the relationship it names;
// its detail fields are then cut to those of the related layer (none when
// that layer is gone). Other sections stay unchanged.
bool keep_section_for_layer(const Project& p, std::string_view report_layer, map::ReportSection& section);

}  // namespace tolvane::engine
