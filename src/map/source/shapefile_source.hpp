// A Shapefile read in place: the layer's description is read when it opens,
// then each view reads only the records its box meets (through the record
// index), a record and its dBase row at a time, with positioned reads so
// views may be read from several threads at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "data/crs/crs.hpp"
#include "data/error.hpp"
#include "map/source/streamed_source.hpp"

namespace tolvane::map {

struct ShapefileState;

class ShapefileSource final : public StreamedSource {
 public:
  explicit ShapefileSource(std::shared_ptr<const ShapefileState> state) : state_(std::move(state)) {}
  SourceHeader header() const override;
  SourceResult read_view(const ViewQuery& q) const override;
  // A view too large for its share is a thinned sample; the renderer draws
  // the file through in chunks instead.
  bool paints_completely() const override { return true; }
  bool can_read_chunks() const override { return true; }
  // Every record the box meets (all without one), in record order.
  std::expected<ChunkRead, data::DataError> read_chunk(const std::optional<geom::Extent>& box, uint64_t budget,
                                                       const ChunkSink& sink) const override;
  bool indexed() const;

 private:
  std::shared_ptr<const ShapefileState> state_;
};

namespace shapefile {
std::expected<std::shared_ptr<const ShapefileSource>, data::DataError> open_source(
    const std::filesystem::path& shp, const std::string& layer, const std::optional<data::Crs>& crs);
}

}  // namespace tolvane::map
