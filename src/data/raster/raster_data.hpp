// The one in-memory raster: Float32 bands of width x height cells, a north-up
// cell geometry in a coordinate system, band statistics and the notes a
// reader could not represent. Every reader ends in RasterData::from_cells.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/crs/projection.hpp"
#include "data/error.hpp"

namespace tolvane::data::raster {

struct SideStatistics {
  double min = 0, max = 0;
  std::optional<double> mean, std_dev;
};

struct BandStats {
  std::vector<uint64_t> histogram;  // 256 bins over [min, max]; empty when no cell counts
  std::optional<std::vector<int64_t>> distinct;
  uint64_t count = 0;
  double min = 0, max = 0, mean = 0, std_dev = 0;

  static BandStats compute(const std::vector<float>& cells, std::optional<float> nodata,
                           const std::optional<SideStatistics>& side = std::nullopt);
};

struct RasterBand {
  std::vector<float> cells;
  std::string name;
  BandStats stats;
  std::vector<std::string> categories;
};

struct ColourModel {
  enum class Kind : uint8_t { Grey, GreyAlpha, Rgb, Palette };
  Kind kind = Kind::Grey;
  bool alpha = false;            // Rgb only
  std::vector<uint32_t> table;   // Palette: r + 256 g + 65536 b + 16777216 a

  static ColourModel grey() { return {}; }
  static ColourModel grey_alpha() { return {Kind::GreyAlpha, false, {}}; }
  static ColourModel rgb(bool with_alpha) { return {Kind::Rgb, with_alpha, {}}; }
  static ColourModel palette(std::vector<uint32_t> t) { return {Kind::Palette, false, std::move(t)}; }
};

struct GeoTransform {
  double origin_x = 0, origin_y = 0, cell_width = 1, cell_height = -1;
};

struct RasterData {
  std::string name;
  std::vector<RasterBand> bands;
  ColourModel colours;
  std::string data_type;
  std::vector<std::string> notes;
  Crs crs = Crs::wgs84();
  crs::Projection projection = crs::Projection::identity();
  std::optional<double> nodata;
  double origin_x = 0, origin_y = 0, cell_width = 1, cell_height = -1;
  std::array<double, 4> bounds{};  // west, south, east, north in degrees
  uint32_t width = 0, height = 0;
  std::optional<std::pair<uint32_t, uint32_t>> reduced_from;
  bool georeferenced = true;
  std::vector<uint64_t> decode_counts;
  std::optional<std::string> source_path;

  static std::expected<RasterData, DataError> from_cells(std::string name, uint32_t width, uint32_t height,
                                                         std::vector<std::vector<float>> bands,
                                                         GeoTransform transform, Crs crs,
                                                         std::optional<double> nodata, ColourModel colours,
                                                         std::string data_type);

  // West, south, east, north; +inf/-inf when no sample point converts.
  std::array<double, 4> lon_lat_bounds() const;
  std::optional<std::pair<uint64_t, uint64_t>> cell_at_lon_lat(double lon, double lat) const;
  std::expected<void, DataError> place_in_box(double west, double south, double east, double north);
  static std::expected<RasterData, DataError> to_unreferenced(RasterData raster);
  // True for longitude/latitude grids (identity, or a geographic PROJ source).
  bool is_geographic() const;
};

// The unreferenced placement: the longer side spans one degree, centred on 0, 0.
GeoTransform unreferenced_placement(uint32_t width, uint32_t height);

}  // namespace tolvane::data::raster
