// Well-known text geometry, with the EWKT SRID prefix.
#include "data/formats/wkt/read.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tolvane::data::wkt::read_geometry(fuzz::text(data, size));
  return 0;
}
