// A Shapefile set in one input: a 4-byte little-endian length, the .shp of
// that length, then the .dbf. Without an .shx the records are walked from
// the .shp itself.
#include "data/formats/shapefile/read.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [shp, dbf] = fuzz::split_with_length(fuzz::text(data, size));
  tolvane::data::shapefile::ShapefileSet set;
  set.shp = shp;
  set.dbf = dbf;
  set.name = "fuzz";
  (void)tolvane::data::shapefile::read(set);
  return 0;
}
