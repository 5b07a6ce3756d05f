// GML feature collections through the import front door: the XML door,
// feature types, typed fields and srsName systems.
#include "data/io/import.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tolvane::data::io::read_vector_bytes("fuzz.gml", fuzz::text(data, size));
  return 0;
}
