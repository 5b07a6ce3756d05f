// A GeoJSON FeatureCollection read in place as a layer's StreamedSource: the
// one-pass index of the data library behind the map's view reads. The index
// is shared and read-only, so views may be read from several threads at once.
#pragma once

#include <memory>

#include "data/formats/geojson/in_place.hpp"
#include "map/source/streamed_source.hpp"

namespace tolvane::map {

class GeoJsonSource final : public StreamedSource {
 public:
  explicit GeoJsonSource(data::geojson::GeoJsonInPlaceSource index);

  SourceHeader header() const override;
  // A box reads the features whose boxes meet it; no box reads them all.
  // `complete` is false when `limit` cut the read short.
  SourceResult read_view(const ViewQuery& q) const override;

 private:
  std::shared_ptr<const data::geojson::GeoJsonInPlaceSource> index_;
};

}  // namespace tolvane::map
