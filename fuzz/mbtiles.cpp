// MBTiles archives held in memory, through the program's own SQLite file
// reader: pages, records, metadata pairs, tiles and the images of the
// deduplicated layout.
#include "data/formats/mbtiles/mbtiles.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tolvane::data::mbtiles::open_bytes({data, size});
  return 0;
}
