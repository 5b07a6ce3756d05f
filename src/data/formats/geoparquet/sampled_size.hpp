// How many bytes a read of chosen columns over some row groups would fetch,
// estimated from every n-th listed row group's column chunk sizes.
#pragma once

#include <cstdint>
#include <vector>

#include "data/formats/parquet/metadata.hpp"

namespace tolvane::data::geoparquet {

// Row groups at positions 1, 1 + step, 1 + 2 step ... of `listed` (counted
// from 1); chunks with a negative start or no length count nothing.
uint64_t sampled_size(const std::vector<parquet::RowGroup>& groups, const std::vector<size_t>& listed, size_t step,
                      const std::vector<size_t>& columns);

}  // namespace tolvane::data::geoparquet
