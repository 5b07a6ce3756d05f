// Vector formats this program doesn't read itself, read through the user's
// GDAL programs: ogrinfo lists the layers, ogr2ogr converts each (or each
// geometry kind of a mixed layer) into a FlatGeobuf file in longitude/latitude,
// with a spatial index, kept in a cache folder and reused while the source is unchanged. Outside
// input never becomes an option: paths are absolute, layer names starting
// with "-" are refused and coordinate-system codes are checked.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/error.hpp"

namespace tolvane::data::gdal {

enum class GeometryKind : uint8_t { Points = 0, Lines = 1, Polygons = 2, None = 255 };

struct LayerInfo {
  std::string name;
  GeometryKind kind = GeometryKind::None;
  bool has_crs = false;
  std::optional<int64_t> feature_count;
};

struct ConvertedLayer {
  std::filesystem::path path;  // the converted FlatGeobuf file
  std::string display_name, layer;
  GeometryKind kind = GeometryKind::None;
  // The rows' geometry family: the kind asked for, else the layer's listed
  // kind (None when GDAL names no single kind).
  GeometryKind family = GeometryKind::None;
  bool unprojected = false;
};

struct VectorOpen {
  std::vector<ConvertedLayer> layers;
  std::vector<std::string> notes;
};

inline constexpr std::string_view kNeedsGdal =
    "this format needs GDAL: install it (ogr2ogr and ogrinfo on the PATH, or TOLVANE_GDAL_BIN naming their folder) "
    "and add the file again";

bool is_gdal_vector_path(std::string_view path);
bool has_vector_programs();
GeometryKind kind_of_type(std::string_view type);
std::expected<std::vector<LayerInfo>, DataError> list_layers(const std::filesystem::path& path);
std::expected<VectorOpen, DataError> open_vector(const std::filesystem::path& path, const std::optional<std::string>& layer,
                                                 const std::optional<std::string>& crs_code);

// A saved layer read again: exactly that layer and kind converted (or reused
// from the cache). No path: the conversion gave no features.
struct CachedOpen {
  std::optional<std::filesystem::path> path;
  bool unprojected = false;
};
std::expected<CachedOpen, DataError> open_vector_cached(const std::filesystem::path& path, const std::string& layer,
                                                       GeometryKind kind, const std::optional<std::string>& crs_code);

}  // namespace tolvane::data::gdal
