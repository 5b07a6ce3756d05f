#include "map/source/geojson_source.hpp"

#include <limits>

namespace tolvane::map {

GeoJsonSource::GeoJsonSource(data::geojson::GeoJsonInPlaceSource index)
    : index_(std::make_shared<const data::geojson::GeoJsonInPlaceSource>(std::move(index))) {}

SourceHeader GeoJsonSource::header() const {
  const auto& info = index_->info;
  SourceHeader h;
  h.name = info.name;
  h.fields = info.fields;
  h.extent = info.extent;
  h.zm_dropped = info.zm_dropped;
  if (!info.crs_text.empty()) h.crs_text = info.crs_text;
  h.geometry_type = info.kind;
  h.total = info.feature_count;
  h.notes = info.notes;
  h.format = info.format;
  return h;
}

SourceResult GeoJsonSource::read_view(const ViewQuery& q) const {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const geom::Extent everything{-kInf, -kInf, kInf, kInf};
  // One more than asked tells a read cut short from one that found exactly `limit`.
  const uint64_t limit = q.limit;
  const size_t ask = limit >= std::numeric_limits<size_t>::max() ? limit : static_cast<size_t>(limit) + 1;
  auto read = index_->read_view(q.box.value_or(everything), ask);
  if (!read) return std::unexpected(read.error().fmt());
  ViewFeatures out;
  out.total = read->size();  // at least this many lie in the box
  out.complete = read->size() <= limit;
  if (!out.complete) read->resize(static_cast<size_t>(limit));
  out.features = std::move(*read);
  return out;
}

}  // namespace tolvane::map
