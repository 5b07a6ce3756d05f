// Decoded tiles of a remote cloud-optimised GeoTIFF: one byte-range read per
// missing tile, shared by concurrent requests, kept in a process-wide cache
// of at most 67,108,864 values; and windows of one band of one level read
// into a grid of floats, fetching only the tiles they touch.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/formats/tiff/decode.hpp"
#include "tiles/cog/header.hpp"

namespace tolvane::tiles::cog {

using CogTile = data::tiff::TileCells;
using SharedTile = std::shared_ptr<const CogTile>;
// Per requested tile, one (tile, band within it) pair per requested band.
using TileGroups = std::vector<std::vector<std::pair<SharedTile, uint64_t>>>;
using TilesCompletion = std::function<void(std::expected<TileGroups, std::string>)>;

inline constexpr uint64_t kTileCacheValues = 67'108'864;
inline constexpr uint64_t kMaxWindowValues = 64'000'000;
inline constexpr uint64_t kMaxWindowTiles = 4096;

void fetch_tiles(const SharedHeader& header, const std::string& address, uint64_t level,
                 const std::vector<uint32_t>& tiles, const std::vector<uint64_t>& bands, TilesCompletion completion);

struct Window {
  std::vector<float> values;  // row by row; NaN where there is no value
  uint64_t flagged = 0;
  uint64_t out_of_range = 0;
};
std::expected<Window, std::string> read_window(const SharedHeader& header, std::string_view address, uint64_t level,
                                               uint64_t band, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1);

void forget_tiles(const std::string& address);
void clear_tiles();
uint64_t cached_tile_values();

}  // namespace tolvane::tiles::cog
