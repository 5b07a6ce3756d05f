// A .prj file: OGC, Esri and WKT2 text as the Shapefile reader takes it.
#include "data/crs/projection.hpp"
#include "data/crs/wkt/to_proj.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = tolvane::data::crs::wkt::to_proj(fuzz::text(data, size));
  if (parsed) (void)parsed->crs.projection();
  return 0;
}
