// The no-data check of a raster opened with side files: one value shared by
// every band record that names a band of the raster.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvane::data::raster {

struct BandRecord {
  uint32_t band = 0;  // counted from 1
  bool has_nodata = false;
  double nodata = 0;
};

bool common_nodata(const std::vector<BandRecord>& records, uint32_t band_count);

}  // namespace tolvane::data::raster
