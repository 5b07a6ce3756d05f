// MapInfo CoordSys clauses to coordinate systems: longitude/latitude is WGS 84;
// Lambert conformal conic, transverse Mercator, Albers and Mercator on four
// datums become PROJ definitions registered for the process; anything else is
// refused with a note, and the reader keeps the file's coordinates.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/crs/crs.hpp"

namespace tolvane::data::mif {

// Nothing (coordinates count as longitude/latitude), a system, or a note.
using CoordSysResult = std::variant<std::monostate, Crs, std::string>;

// `tokens`: the clause after CoordSys, upper-cased, as the tokenizer gives them.
CoordSysResult coordsys_to_crs(const std::vector<std::string>& tokens);

}  // namespace tolvane::data::mif
