// A Zarr store's metadata documents, and a chunk decoded with each array:
// the input is "name\0json\0name\0json..." and, after an odd piece, that
// piece is the stored bytes of one chunk.
#include <string>
#include <vector>

#include "data/formats/zarr/chunks.hpp"
#include "data/formats/zarr/dimensions.hpp"
#include "data/formats/zarr/metadata.hpp"
#include "data/formats/zarr/slice.hpp"
#include "fuzz_support.hpp"

namespace zarr = tolvane::data::zarr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> pieces;
  std::string_view rest = fuzz::text(data, size);
  while (true) {
    auto [head, tail] = fuzz::split_at_nul(rest);
    pieces.push_back(head);
    if (!tail) break;
    rest = *tail;
  }
  std::vector<zarr::Document> docs;
  for (size_t i = 0; i + 1 < pieces.size(); i += 2)
    docs.push_back({std::string(pieces[i]), std::vector<uint8_t>(pieces[i + 1].begin(), pieces[i + 1].end())});
  auto store = zarr::read_metadata(docs);
  if (!store) return 0;
  std::vector<uint8_t> chunk;
  if (pieces.size() % 2 == 1) chunk.assign(pieces.back().begin(), pieces.back().end());
  for (const auto& a : *store) {
    (void)zarr::codecs_problem(a.codecs);
    (void)zarr::spatial_dimensions(a);
    // Chunks the harness decodes stay small, so a run doesn't spend its time filling buffers.
    uint64_t bytes = a.data_type.width;
    bool small = true;
    for (uint64_t c : a.chunks)
      if (__builtin_mul_overflow(bytes, c, &bytes) || bytes > (16u << 20)) small = false;
    if (small) (void)zarr::decode_chunk(a, chunk);
    if (a.shape.size() == 1 && small) {
      zarr::ChunkMap m;
      const uint64_t first[1] = {0};
      m[zarr::chunk_key(a, first)] = chunk;
      if (auto values = zarr::read_axis_values(a, m); values && !values->empty()) {
        (void)zarr::cf_time(a, values->front());
        (void)zarr::value_label(a, values->back());
      }
    }
    zarr::ZarrAddress address{a.path, {}};
    (void)zarr::plan_slice(*store, address);
    (void)zarr::grid_mapping_crs(*store, a);
  }
  return 0;
}
