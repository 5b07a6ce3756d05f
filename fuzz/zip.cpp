// Zipped Shapefile sets through the import front door: the archive's
// directory and members (sizes, methods, names), then every set found.
#include "data/io/import.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tolvane::data::io::read_vector_bytes("fuzz.zip", fuzz::text(data, size));
  return 0;
}
