// Exporting a layer read in place without holding it: the source is read a
// chunk of at most 32 MiB at a time and each chunk goes straight into the
// file, which is written to a temporary sibling and renamed over the target.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "data/error.hpp"
#include "data/io/streamed_export.hpp"
#include "map/source/streamed_source.hpp"

namespace tolvane::map::source {

inline constexpr uint64_t kExportChunkBudget = data::io::kStreamedExportBudget;

// A streamed source seen as the chunked source an export reads.
class ChunksOf final : public data::io::ChunkedSource {
 public:
  explicit ChunksOf(const StreamedSource& src) : src_(src) {}
  bool can_read_chunks() const override { return src_.can_read_chunks(); }
  std::expected<uint64_t, data::DataError> read_all(uint64_t budget, const data::io::BatchSink& sink) const override;

 private:
  const StreamedSource& src_;
};

// The layer described by `layer` (name, fields, kind) to the file `target`
// names, in the system `crs`: written, left out and unreadable counts.
std::expected<data::io::StreamedCounts, data::DataError> export_streamed_layer(const StreamedSource& src,
                                                                              const data::Dataset& layer,
                                                                              const std::filesystem::path& target,
                                                                              const data::Crs& crs);

// GeoParquet in longitude/latitude, as the source reads.
std::expected<void, data::DataError> export_geoparquet_in_chunks(const StreamedSource& src, data::GeometryKind kind,
                                                                 const std::vector<data::Field>& fields,
                                                                 const std::filesystem::path& target,
                                                                 uint64_t chunk_budget = kExportChunkBudget);

// FlatGeobuf in longitude/latitude with its spatial index; the features
// pass through a staging file, never all in memory.
std::expected<void, data::DataError> export_flatgeobuf_in_chunks(const StreamedSource& src, const std::string& name,
                                                                 data::GeometryKind kind,
                                                                 const std::vector<data::Field>& fields,
                                                                 const std::filesystem::path& target,
                                                                 uint64_t chunk_budget = kExportChunkBudget);

}  // namespace tolvane::map::source
