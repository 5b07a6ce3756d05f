// Coordinate-system texts as users and parameters give them: codes, URNs,
// names, PROJ strings and WKT; a system read must give its transformer or
// an error.
#include "data/crs/crs.hpp"
#include "data/crs/projection.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto crs = tolvane::data::Crs::parse(fuzz::text(data, size));
  if (crs) {
    (void)crs->projection();
    (void)crs->to_wkt();
  }
  return 0;
}
