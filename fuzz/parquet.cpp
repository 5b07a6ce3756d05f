// GeoParquet: the footer, every page of every column chunk as the reader
// decodes them, and the layer source that opens and views the file.
#include <algorithm>
#include <memory>
#include <vector>

#include "data/formats/parquet/reader.hpp"
#include "fuzz_support.hpp"
#include "map/source/geoparquet_source.hpp"

namespace pq = tolvane::data::parquet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto src = tolvane::data::fgb::span_source({data, size});
  auto f = pq::read_footer(*src);
  if (!f) return 0;
  for (size_t g = 0; g < f->meta.row_groups.size() && g < 8; ++g) {
    int64_t rows = std::clamp<int64_t>(f->meta.row_groups[g].num_rows, 0, 4096);
    std::vector<uint8_t> mask(size_t(rows), 1);
    for (size_t i = 1; i < mask.size(); i += 3) mask[i] = 0;
    for (size_t c = 0; c < f->schema.leaves.size() && c < 64; ++c) (void)pq::read_column(*src, *f, g, c, mask);
  }
  auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
  auto layer = tolvane::map::GeoParquetSource::open_bytes(bytes, "fuzz");
  if (!layer) return 0;
  (void)(*layer)->read_view({std::nullopt, 100});
  (void)(*layer)->read_view({tolvane::geom::Extent{-10, -10, 10, 60}, 5});
  return 0;
}
