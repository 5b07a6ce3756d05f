// Which rows of a GeoParquet row group to decode for a box, from the row
// group's bounding-box covering columns (min x, min y, max x, max y). A row
// whose box is incomplete or inverted is always kept: only a complete box
// can prove that a row lies outside.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "geom/extent.hpp"

namespace tolvane::data::geoparquet {

using CoveringColumn = std::vector<std::optional<double>>;

// Appends one keep flag per row of [first, end).
void rows_in_box(const std::vector<CoveringColumn>& covering, size_t first, size_t end, const geom::Extent& query,
                 std::vector<bool>& keep);

}  // namespace tolvane::data::geoparquet
