// A GeoPackage held in memory: the SQLite file, its contents and spatial
// reference tables, geometry blobs and values of every feature table.
#include "data/formats/gpkg/read.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tolvane::data::gpkg::read_bytes(fuzz::text(data, size));
  return 0;
}
