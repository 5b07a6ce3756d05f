// A tiled GeoTIFF as a pyramid of levels for drawing it tile by tile from
// the bytes fetched so far, and one tile of one level decoded to Float32.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/error.hpp"
#include "data/formats/tiff/byte_source.hpp"
#include "data/formats/tiff/decode.hpp"
#include "data/raster/raster_data.hpp"
#include "data/raster/side_metadata.hpp"

namespace tolvane::data::tiff {

struct CogLevel {
  std::vector<uint64_t> tile_offsets, tile_byte_counts;
  uint64_t tile_count = 0;
  size_t directory = 0;
  uint32_t width = 0, height = 0, tile_width = 0, tile_height = 0;
};

struct CogLevels {
  NodataExact nodata;
  raster::GeoTransform geotransform;
  Crs crs;
  std::string data_type;
  std::optional<raster::SideMetadata> metadata;
  std::vector<CogLevel> levels;
  std::vector<std::string> notes;
  std::optional<std::vector<uint32_t>> palette;
  raster::ColourModel colours;
  uint64_t bands = 1;
  bool planar = false;
};

struct ReadWhole {
  std::string reason;
};
struct NeedMoreBytes {
  MissingRange range;
};

using LevelsResult = std::variant<CogLevels, ReadWhole, NeedMoreBytes>;

std::expected<LevelsResult, DataError> open_levels(std::shared_ptr<const ChunkMap> fetched);

// `tile_bytes` are the bytes just fetched for the tile, at its offset.
std::expected<TileCells, DataError> read_tile(const std::shared_ptr<const ChunkMap>& fetched, const CogLevels& levels,
                                              uint64_t level, uint32_t tile, std::vector<uint8_t> tile_bytes);

// Origin and cell size of a level: the full image's, scaled by the size ratio.
raster::GeoTransform level_transform(const raster::GeoTransform& base, uint32_t base_width, uint32_t base_height,
                                     uint32_t level_width, uint32_t level_height);

}  // namespace tolvane::data::tiff
