// The built-in world outline in view coordinates. Its rings that cross the
// antimeridian by jumping between -180 and 180 degrees are first made
// continuous and then cut at the view's seam, so no ring spans the whole map
// (rings around a pole keep their jump: it runs along the map's edge).
// Web Mercator: one process-wide list; other projections: one shared list per
// worldview and projection identity in a per-thread table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/geometry/geometry.hpp"

namespace tolvane::map {
class MapProjection;
}

namespace tolvane::render {

using OutlineList = std::vector<data::Geometry>;

// The ring with each jump of more than 180 degrees of longitude undone by a
// whole turn; unchanged when it would not close again (a ring round a pole).
data::Ring continuous_ring(const data::Ring& ring);

std::shared_ptr<const OutlineList> mercator_world_outline();
std::shared_ptr<const OutlineList> projected_world_outline(const std::string& projection_id,
                                                           const map::MapProjection* projection);

}  // namespace tolvane::render
