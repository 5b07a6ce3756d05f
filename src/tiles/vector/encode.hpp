// Mapbox Vector Tile (version 2) writing: one tile message from decoded-form
// layers, keys and values stored once per layer, geometry as zig-zag deltas
// from a cursor that carries over between parts, and whatever cannot be
// drawn (short parts, unknown types, features left without geometry) left out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tiles/vector/mvt.hpp"

namespace tolvane::tiles::mvt {

std::vector<uint8_t> encode_tile(const Tile& tile);

// One length-delimited field (field numbers below 16).
void write_bytes_field(std::vector<uint8_t>& out, uint32_t field, std::span<const uint8_t> bytes);

}  // namespace tolvane::tiles::mvt
