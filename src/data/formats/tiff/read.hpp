// GeoTIFF files into RasterData: the image that fits the cell budget (the
// full image, an overview, or every n-th cell), its bands as Float32, the
// colour model, the coordinate system and the no-data value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "data/error.hpp"
#include "data/formats/tiff/byte_source.hpp"
#include "data/raster/raster_data.hpp"

namespace tolvane::data::tiff {

struct ReadOptions {
  uint64_t cell_budget = 0;                // 0: the machine's decoding budget
  std::optional<double> nodata_override;   // used for decoding when the file gives none
  unsigned threads = 0;                    // 0: every processor, at most 16
};

std::expected<raster::RasterData, DataError> read(TiffByteSource source, const std::string& name,
                                                  const ReadOptions& options = {});
std::expected<raster::RasterData, DataError> read_file(const std::string& path, const std::string& name,
                                                       std::optional<double> nodata_override = std::nullopt);
std::expected<raster::RasterData, DataError> read_bytes(std::span<const uint8_t> bytes, const std::string& name);

// A palette from a ColorMap tag: r + 256 g + 65536 b + 255·2^24 per entry.
std::optional<std::vector<uint32_t>> palette_from_colormap(const std::vector<uint64_t>& values, unsigned bits);

}  // namespace tolvane::data::tiff
