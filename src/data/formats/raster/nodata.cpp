#include "data/formats/raster/nodata.hpp"

#include <optional>

namespace tolvane::data::raster {

bool common_nodata(const std::vector<BandRecord>& records, uint32_t band_count) {
  std::optional<double> shared;
  for (const BandRecord& r : records) {
    if (r.band < 1 || r.band > band_count || !r.has_nodata) continue;
    if (!shared) {
      shared = r.nodata;
    } else if (!(*shared == r.nodata)) {
      return false;  // a NaN never matches
    }
  }
  return shared.has_value() && *shared == *shared;
}

}  // namespace tolvane::data::raster
