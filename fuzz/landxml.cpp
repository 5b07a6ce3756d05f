// LandXML files through the import front door.
#include "data/io/import.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tolvane::data::io::read_vector_bytes("fuzz.landxml", fuzz::text(data, size));
  return 0;
}
