#include <algorithm>

#include "data/text.hpp"
#include "engine/cmd/raster/notes.hpp"
#include "engine/session.hpp"
#include "map/source/raster_source.hpp"

namespace tolvane::engine::cmd::raster {

void open_bucket_rasters(Session& s) {
  for (auto& m : s.project.maps)
    for (auto& l : m.layers) {
      if (!l.raster || l.raster->data || l.raster->pending_read || l.raster->embedded || l.raster->time_zarr) continue;
      const auto& p = l.raster->path;
      if (!p || p->size() < 5 || !data::text::iequals_ascii(std::string_view(*p).substr(0, 5), "s3://")) continue;
      (void)map::layer_source::open_raster(*l.raster);
    }
}

}  // namespace tolvane::engine::cmd::raster
