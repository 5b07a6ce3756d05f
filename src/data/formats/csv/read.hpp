// Delimited text tables (comma, semicolon, tab or pipe separated) read into one
// dataset. Geometry comes from an x/y column pair (points), from one WKT/EWKT
// column (any kind), or from nothing (a table). Columns are named by the
// caller or found from the header; coordinates in another system are
// converted to longitude/latitude from a given system or an EWKT SRID.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/dataset.hpp"
#include "data/error.hpp"
#include "data/io/imported_layer.hpp"

namespace tolvane::data::csv {

struct DelimitedOptions {
  std::optional<std::string> x, y, wkt;  // empty or blank counts as not given
  std::optional<Crs> crs;
  std::optional<char> delimiter;
};

inline constexpr std::string_view kLonNames[] = {"lon", "lng", "long", "longitude", "x", "lon_dd", "longitude_dd"};
inline constexpr std::string_view kLatNames[] = {"lat", "latitude", "y", "lat_dd", "latitude_dd"};
inline constexpr std::string_view kEastNames[] = {"easting", "point_x", "xcoord", "x_coord"};
inline constexpr std::string_view kNorthNames[] = {"northing", "point_y", "ycoord", "y_coord"};
inline constexpr std::string_view kWktNames[] = {"wkt", "geom", "ewkt", "shape", "geometry", "the_geom", "wkb_geometry"};

using Row = std::vector<std::string>;

std::expected<io::ImportedLayer, DataError> read_dataset(std::string_view text, std::string_view name,
                                                         const DelimitedOptions& options);

char sniff_delimiter(std::string_view text);

// The leftmost header that, trimmed and ASCII-lowercased, is one of the names.
std::optional<size_t> find_column(const Row& header, std::span<const std::string_view> names);

// A column named by the caller: none when no name is given; the error
// "no {label} column '{name}' (columns: {...})" when none matches.
std::expected<std::optional<size_t>, std::string> find_column(const Row& header,
                                                              const std::optional<std::string>& requested,
                                                              std::string_view label);

std::optional<std::pair<size_t, size_t>> find_xy_columns(const Row& header);
std::optional<size_t> find_wkt_column(const Row& header, const std::vector<Row>& rows);

// Integer, Double or Text from the column's non-empty cells.
FieldType column_type(const std::vector<Row>& rows, size_t column);

std::expected<io::ImportedLayer, DataError> build_dataset(const Row& header, std::vector<Row> rows, uint64_t malformed,
                                                          std::string_view name, const DelimitedOptions& options);

// True when some feature's box reaches beyond -180..180 or -90..90.
bool exceeds_lon_lat_range(const std::vector<Feature>& features);

}  // namespace tolvane::data::csv
