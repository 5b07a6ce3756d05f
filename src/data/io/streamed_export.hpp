// Exporting a layer whose features stay on disk without ever holding them
// all: the source is traversed once in batches of at most 32 MiB and every
// batch goes straight into the file. GeoJSON, CSV, FlatGeobuf and GeoParquet
// are written to a temporary sibling that replaces the target only once all
// of it is on disk; a GeoPackage manages its own temporary file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "data/crs/crs.hpp"
#include "data/dataset.hpp"
#include "data/error.hpp"

namespace tolvane::data::io {

inline constexpr uint64_t kStreamedExportBudget = 33'554'432;  // 32 MiB a batch
inline constexpr uint64_t kKindProbeBudget = 1'048'576;

using BatchSink = std::function<std::expected<void, DataError>(std::span<const Feature>)>;

// What an export needs of a source read in place (the map's streamed sources
// implement it): every feature, in batches of at most `budget` estimated
// bytes, handed to the sink; a failing sink ends the traversal with its
// error. Answers how many of its rows the source failed to read.
class ChunkedSource {
 public:
  virtual ~ChunkedSource() = default;
  virtual bool can_read_chunks() const = 0;
  virtual std::expected<uint64_t, DataError> read_all(uint64_t budget, const BatchSink& sink) const = 0;
};

struct StreamedCounts {
  uint64_t written = 0;
  uint64_t left_out = 0;    // left out by the format's writer
  uint64_t unreadable = 0;  // rows the source failed to read
};

// True for the extensions written a chunk at a time (ASCII case ignored).
bool can_export_streamed(std::string_view extension);

// `layer` describes the layer (name, fields, geometry kind); its features are
// not used. The source's features are longitude/latitude; a target other
// than WGS 84 converts every batch.
std::expected<StreamedCounts, DataError> export_streamed_layer(const ChunkedSource& source, const Dataset& layer,
                                                               const std::filesystem::path& path, const Crs& target);

// One traversal of the source: hands every batch to the row writer's sink.
using Traversal = std::function<std::expected<void, DataError>(const BatchSink&)>;

// The writers, each over a traversal that may be run more than once (a
// GeoPackage starts again when its table has to change). Each answers the
// features it left out.
std::expected<uint64_t, DataError> export_streamed_geojson(const Dataset& layer, const std::filesystem::path& path,
                                                           const Traversal& traverse);
std::expected<uint64_t, DataError> export_streamed_csv(const Dataset& layer, const std::filesystem::path& path,
                                                       const Traversal& traverse);
std::expected<uint64_t, DataError> export_streamed_fgb(const Dataset& layer, const std::filesystem::path& path,
                                                       const Crs& target, const Traversal& traverse);
std::expected<uint64_t, DataError> export_streamed_geoparquet(const Dataset& layer, const std::filesystem::path& path,
                                                              const Traversal& traverse);

}  // namespace tolvane::data::io
