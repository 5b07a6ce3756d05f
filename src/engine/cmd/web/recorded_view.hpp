// The place a newly added tile layer brings (a MapLibre style's root view,
// a PMTiles archive's area), applied once its data has arrived, unless the
// map was moved in the meantime.
#pragma once

#include <chrono>
#include <string>

namespace tolvane::engine {
class Session;
}

namespace tolvane::engine::cmd::map_tiles {

// Remembers the layer's address and the active map's view as it is now.
void record_view(Session& s, const std::string& address);

// Applies the recorded view when its data is there; waits up to `deadline`
// while tile fetches are running. True when the active map was moved.
bool settle_recorded_view(Session& s, std::chrono::nanoseconds deadline);

}  // namespace tolvane::engine::cmd::map_tiles
