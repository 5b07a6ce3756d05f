// A GeoPackage feature table read in place as a layer's StreamedSource. The
// table's read-only connection sits behind the data source's mutex, so views
// may be read from several threads; each read holds the lock for its query.
#pragma once

#include <memory>

#include "data/formats/gpkg/source.hpp"
#include "map/source/streamed_source.hpp"

namespace tolvane::map {

class GpkgSource final : public StreamedSource {
 public:
  explicit GpkgSource(std::unique_ptr<data::gpkg::GpkgSource> table);

  SourceHeader header() const override;
  // The R-tree narrows a box read when the table has one.
  SourceResult read_view(const ViewQuery& q) const override;
  // A table whose database has a file is read a chunk at a time on a
  // connection of the read's own.
  bool can_read_chunks() const override { return table_->file.has_value(); }
  std::expected<ChunkRead, data::DataError> read_chunk(const std::optional<geom::Extent>& box, uint64_t budget,
                                                       const ChunkSink& sink) const override;

 private:
  std::shared_ptr<const data::gpkg::GpkgSource> table_;
};

}  // namespace tolvane::map
