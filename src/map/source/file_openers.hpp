// The openers of local files read in place, installed into the layer reading
// once per process: GeoJSON FeatureCollections through the one-pass index,
// GeoPackage feature tables, Shapefiles, FlatGeobuf and GeoParquet files;
// point clouds are refused by name until their reader is part of the build.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/dataset.hpp"
#include "data/error.hpp"
#include "map/source/streamed_source.hpp"

namespace tolvane::map::source {

// What a whole read of a source may hold in memory (feature estimate bytes).
inline constexpr uint64_t kWholeReadLimit = 4'294'967'296;

// fgb, las, laz, gpkg, parquet, geoparquet (ASCII case-insensitive).
bool is_streamable_file_path(std::string_view path);

// The layer a local file holds, opened to be read in place; `table` names a
// GeoPackage table and is ignored by single-layer files.
std::expected<SharedSource, data::DataError> open_file_layer(const std::string& path,
                                                             const std::optional<std::string>& table);

// A FlatGeobuf, GeoParquet, GeoPackage (the table `table` names, else its
// first feature table) or LAS/LAZ file held in memory, by the extension of
// `name`; FlatGeobuf and GeoParquet sources share the bytes, a GeoPackage
// reads a temporary copy, a point cloud reads them once.
std::expected<SharedSource, data::DataError> read_layer_from_bytes(
    const std::string& name, std::shared_ptr<const std::vector<uint8_t>> bytes,
    const std::optional<std::string>& table = std::nullopt);

// The layers of a file that holds several (a GeoPackage's feature tables, in
// name order); empty for single-layer files.
std::expected<std::vector<std::string>, data::DataError> file_layer_names(const std::string& path);

// Every feature of an opened source with its notes: a chunk at a time when
// the source reads chunks, else one view, refused (never cut short) when it
// can't hold every feature; refuses a layer larger than kWholeReadLimit,
// naming `display` (the source's path or name).
struct WholeLayer {
  data::Dataset dataset;
  std::vector<std::string> notes;
  uint64_t left_out = 0;  // rows the source couldn't read
};
std::expected<WholeLayer, data::DataError> read_whole_layer(const StreamedSource& src, std::string_view display);

// Installs the file openers above into the layer reading (idempotent).
void install_file_openers();

}  // namespace tolvane::map::source
