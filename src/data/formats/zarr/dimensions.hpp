// Finding variables and coordinate arrays in an opened Zarr store, picking
// a variable's y and x dimensions, naming every dimension, and the CF time
// rules that turn a time coordinate's values into instants and labels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/formats/zarr/array.hpp"

namespace tolvane::data::zarr {

const ZarrArray* find_variable(const Store& store, std::string_view name);
const ZarrArray* coordinate_array(const Store& store, const ZarrArray& variable, std::string_view dimension);
const ZarrArray* dimension_coordinate(const Store& store, const ZarrArray& variable,
                                      const std::vector<std::string>& names, size_t index);
// Names of dimensions [from, to): the stored name, else "dim_{i}".
std::vector<std::string> labels_or_indexes(const ZarrArray& variable, size_t from, size_t to);
inline std::vector<std::string> labels_or_indexes(const ZarrArray& v) { return labels_or_indexes(v, 0, v.shape.size()); }
// (y, x) dimension positions.
std::pair<size_t, size_t> spatial_dimensions(const ZarrArray& variable);
// Chunk keys of the coordinates of the variable's non-spatial dimensions.
std::vector<std::string> variable_dimensions(const Store& store, std::string_view variable);

struct TimeAxis {
  std::string dimension;
  std::vector<double> instants;  // milliseconds since 1970
};
std::optional<TimeAxis> time_axis(const Store& store, std::string_view variable, const ChunkMap& chunks);
std::optional<double> cf_time(const ZarrArray& coordinate, double value);
std::string value_label(const ZarrArray& coordinate, double value);

struct ParsedDate {
  int64_t year = 0, month = 0, day = 0;
  bool has_year = false, has_month = false, has_day = false;
};
ParsedDate parse_date(std::string_view text);
double parse_time_of_day(std::string_view text);
std::optional<double> reference_seconds(std::string_view reference);
std::optional<std::string> calendar_date(std::string_view calendar, std::string_view reference, double seconds);
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);

// Attribute text of an array, or none.
const std::string* text_attribute(const ZarrArray& array, std::string_view name);

}  // namespace tolvane::data::zarr
