// TopoJSON topologies through the import front door (which takes only UTF-8
// text, as the reader expects): arcs, transforms and objects, each object
// read as a GeoJSON collection.
#include "data/io/import.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tolvane::data::io::read_vector_bytes("fuzz.topojson", fuzz::text(data, size));
  return 0;
}
