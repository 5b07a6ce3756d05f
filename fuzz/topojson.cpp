// TopoJSON topologies: arcs, transforms and objects, each object read as a
// GeoJSON collection.
#include "data/formats/topojson/read.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tolvane::data::topojson::read("fuzz.topojson", fuzz::text(data, size));
  return 0;
}
