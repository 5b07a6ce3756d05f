// Keeping every time-following Zarr raster layer of the project on the frame
// its map's time window selects.
#pragma once

namespace tolvane::engine {
struct Session;
}

namespace tolvane::engine::cmd::time {

// Never fails: a frame that can't be read empties its layer and becomes one
// error notice.
void apply_time_window(Session& s);

}  // namespace tolvane::engine::cmd::time
