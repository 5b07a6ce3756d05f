// Vector tiles: the protocol-buffer decoder on the bytes as they are, and the
// gzip/zlib unwrapping in front of it.
#include "fuzz_support.hpp"
#include "tiles/vector/mvt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvane::tiles::mvt;
  std::span<const uint8_t> bytes(data, size);
  (void)decode_tile(bytes);
  (void)decode_tile_bytes(bytes);
  return 0;
}
