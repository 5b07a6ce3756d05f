// One two-dimensional slice of a Zarr variable as a georeferenced one-band
// Float32 raster: the plan (variable, row and column dimensions, the step of
// every other dimension, the chunks to fetch), the NetCDF missing-value and
// packing rules, placement from the coordinate variables, the coordinate
// system from grid-mapping attributes, north-up and -180..180 longitudes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/error.hpp"
#include "data/formats/zarr/array.hpp"
#include "data/raster/raster_data.hpp"

namespace tolvane::data::zarr {

struct SlicePlan {
  std::string variable;
  size_t y_dim = 0, x_dim = 0;
  std::vector<uint64_t> steps;
  std::vector<std::string> keys;  // data chunks, then y and x coordinate chunks
  std::optional<std::string> y_coordinate, x_coordinate;
  std::vector<std::string> dimension_names;
};

// An exact number of an attribute: an integer, or a float.
struct ExactNumber {
  bool integer = false;
  __int128 whole = 0;
  double number = 0;
};

std::expected<raster::RasterData, DataError> open_raster(const std::string& folder, std::string_view address,
                                                         const std::optional<std::string>& crs_text);
std::expected<SlicePlan, std::string> plan_slice(const Store& store, const ZarrAddress& address);
std::expected<raster::RasterData, DataError> read_slice(const Store& store, const SlicePlan& plan,
                                                        const ChunkMap& chunks, std::string name,
                                                        const std::optional<Crs>& crs);
// The first readable data variable of the store, or none.
std::optional<std::string> first_readable_variable(const Store& store);

std::optional<std::expected<std::vector<double>, std::string>> read_coordinate(
    const Store& store, const ChunkMap& chunks, const std::optional<std::string>& variable);
std::optional<Crs> grid_mapping_crs(const Store& store, const ZarrArray& array);
std::optional<Crs> crs_from_attributes(const ZarrArray& array);
bool is_geographic_axis(const ZarrArray& array);
// (first edge, step) of evenly spaced cell centres.
std::optional<std::pair<double, double>> regular_axis(const std::vector<double>& values);
std::optional<ExactNumber> number_attribute(const nlohmann::json& attributes, std::string_view name);
std::optional<double> float_attribute(const nlohmann::json& attributes, std::string_view name);

// The missing values of a variable: its format 2 fill value, _FillValue and
// missing_value, a repeat of the entry before dropped.
std::vector<ExactNumber> missing_values(const ZarrArray& array);

}  // namespace tolvane::data::zarr
