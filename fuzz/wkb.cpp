// Well-known binary: OGC WKB, PostGIS EWKB and ISO codes; a geometry read
// must write back out.
#include "data/geometry/wkb.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto g = tolvane::data::geometry::from_wkb_bytes({data, size});
  if (g) (void)tolvane::data::geometry::to_wkb(*g);
  return 0;
}
