#include "data/formats/geoparquet/sampled_size.hpp"

namespace tolvane::data::geoparquet {

uint64_t sampled_size(const std::vector<parquet::RowGroup>& groups, const std::vector<size_t>& listed, size_t step,
                      const std::vector<size_t>& columns) {
  if (step == 0) step = 1;
  uint64_t sum = 0;
  for (size_t i = 0; i < listed.size(); i += step) {
    if (listed[i] >= groups.size()) continue;
    const parquet::RowGroup& g = groups[listed[i]];
    for (size_t c : columns) {
      if (c >= g.columns.size() || !g.columns[c].meta) continue;
      const parquet::ColumnMeta& m = *g.columns[c].meta;
      const int64_t start = m.dictionary_page_offset.value_or(m.data_page_offset);
      if (start >= 0 && m.total_compressed_size > 0) sum += static_cast<uint64_t>(m.total_compressed_size);
    }
  }
  return sum;
}

}  // namespace tolvane::data::geoparquet
