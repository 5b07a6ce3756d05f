// Whole PMTiles archives built in memory from finished tiles: ordered along
// the tile-id curve, repeated tiles and contents stored once, runs merged,
// and the root directory kept inside the first 16 KiB.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "tiles/pmtiles/format.hpp"

namespace tolvane::tiles::pmtiles {

struct TileInput {
  uint32_t x = 0, y = 0;
  uint8_t z = 0;
  std::vector<uint8_t> bytes;
};

struct WriterOptions {
  double min_lon = -180, min_lat = -85.0511287798066, max_lon = 180, max_lat = 85.0511287798066;
  nlohmann::json metadata = nlohmann::json::object();
  uint8_t tile_type = 0;
  Compression tile_compression = Compression::None;
};

std::expected<std::vector<uint8_t>, std::string> write_archive(std::vector<TileInput> tiles, const WriterOptions& options);

}  // namespace tolvane::tiles::pmtiles
