// OpenStreetMap PBF extracts: block framing, zlib blobs, dense nodes, ways,
// relations and multipolygon assembly.
#include "data/formats/osm/read.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tolvane::data::osm::read_pbf("fuzz.osm.pbf", fuzz::text(data, size));
  return 0;
}
