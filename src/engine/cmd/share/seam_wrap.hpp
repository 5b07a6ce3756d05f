// Longitude/latitude features that run past ±180° on purpose (buffers and
// other outlines kept continuous across the antimeridian) cut at the seam and
// moved within ±180° before they are written, as a world map cuts them.
#pragma once

#include <cstdint>

#include "data/dataset.hpp"

namespace tolvane::engine::cmd::share {

// Whether any feature runs past the seam as above. Data out of range for
// other reasons (projected coordinates, latitudes beyond ±90) doesn't count.
bool crosses_seam(const data::Dataset& d);

// Cuts those features in place; returns how many were cut.
uint64_t wrap_at_seam(data::Dataset& d);

}  // namespace tolvane::engine::cmd::share
