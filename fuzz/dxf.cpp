// ASCII DXF drawings through the import front door: group pairs, sections,
// entities with their curves, blocks and INSERTs.
#include "data/io/import.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tolvane::data::io::read_vector_bytes("fuzz.dxf", fuzz::text(data, size));
  return 0;
}
