#include "map/source/gpkg_source.hpp"

namespace tolvane::map {

GpkgSource::GpkgSource(std::unique_ptr<data::gpkg::GpkgSource> table) : table_(std::move(table)) {}

SourceHeader GpkgSource::header() const {
  const auto& t = *table_;
  SourceHeader h;
  h.name = t.name;
  h.fields = t.fields;
  h.extent = t.extent;
  h.zm_dropped = t.zm_dropped;
  h.crs_text = t.crs_text;
  h.geometry_type = t.kind;
  h.total = t.count;
  h.notes = t.notes;
  h.format = t.format;
  return h;
}

SourceResult GpkgSource::read_view(const ViewQuery& q) const {
  auto r = data::gpkg::read_rows(*table_, q.box, q.limit);
  if (!r) return std::unexpected(r.error().fmt());
  ViewFeatures out;
  out.features = std::move(r->features);
  out.total = r->total;
  out.complete = r->complete;
  return out;
}

std::expected<ChunkRead, data::DataError> GpkgSource::read_chunk(const std::optional<geom::Extent>& box,
                                                                 uint64_t budget, const ChunkSink& sink) const {
  if (budget == 0) return std::unexpected(data::DataError::message(std::string(view_budget::kZeroChunkBudget)));
  view_budget::FeatureBatcher batcher(budget, sink);
  auto rows = data::gpkg::read_all_rows(*table_, box, [&](data::Feature f) { return batcher.push(std::move(f)); });
  if (!rows) return std::unexpected(rows.error());
  if (auto r = batcher.finish(); !r) return std::unexpected(r.error());
  return ChunkRead{rows->delivered, rows->unreadable, true};
}

}  // namespace tolvane::map
