// A point two touching or overlapping features share, for reporting the
// nearest point of features at distance zero.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "analysis/near/near.hpp"

namespace tolvane::analysis::near {

using Segment = std::array<double, 4>;  // x1, y1, x2, y2

// The segments of a map-plane multiline or multipolygon (every ring), sorted
// by their smaller x; other kinds have none.
std::vector<Segment> segments(const GEOSGeometry* prepared);

// A longitude/latitude point both features share, or none.
std::optional<data::Point> shared_point(const data::Geometry& a_stored, const GEOSGeometry* a_prepared,
                                        const data::Geometry& b_stored, const NearItem& b);

}  // namespace tolvane::analysis::near
