// PMTiles archive sections: the header, the root directory it points at after
// decompression, a directory read from the bytes directly, and each section
// decompressor with its caps.
#include "fuzz_support.hpp"
#include "tiles/pmtiles/format.hpp"
#include "tiles/pmtiles/ranges.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvane::tiles::pmtiles;
  std::span<const uint8_t> bytes(data, size);
  (void)parse_directory(bytes);
  if (size > 0) (void)decompress(Compression(data[0] % 4), bytes.subspan(1));
  auto header = decode_header(bytes);
  if (!header) return 0;
  if (header->root_offset > size || header->root_length > size - header->root_offset) return 0;
  auto raw = decompress(header->internal_compression, bytes.subspan(header->root_offset, header->root_length));
  if (raw) (void)parse_directory(*raw);
  return 0;
}
