// FlatGeobuf: the header, the packed R-tree search and every feature in file
// order, as the source read in place walks them.
#include <limits>

#include "data/formats/flatgeobuf/reader.hpp"
#include "fuzz_support.hpp"

namespace fgb = tolvane::data::fgb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto src = fgb::span_source({data, size});
  auto h = fgb::read_header(*src);
  if (!h) return 0;
  if (h->index_node_size > 0 && h->index_size > 0) {
    const double inf = std::numeric_limits<double>::infinity();
    (void)fgb::search_index(*src, *h, tolvane::geom::Extent{-inf, -inf, inf, inf});
  }
  std::vector<int> column_map;
  size_t fields = 0;
  for (const auto& c : h->columns) column_map.push_back(fgb::field_type_of(c.type) ? static_cast<int>(fields++) : -1);
  uint64_t offset = 0;
  for (int i = 0; i < 1000; ++i) {
    auto f = fgb::read_feature_at(*src, *h, offset);
    if (!f) break;
    (void)fgb::decode_feature(f->body(), *h, column_map, fields);
    offset += f->bytes.size();
  }
  return 0;
}
