// GeoJSON read whole: a collection, a feature or a bare geometry, with its
// "crs" member, through the import front door's reader of JSON text.
#include "data/formats/geojson/read.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tolvane::data::geojson::read_text(fuzz::text(data, size), "fuzz");
  return 0;
}
