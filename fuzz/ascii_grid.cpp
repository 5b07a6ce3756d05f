// ESRI ASCII grids: header keys, then the cells, north row first.
#include "data/formats/asc/ascii_grid.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tolvane::data::ascii_grid::read(fuzz::text(data, size), "fuzz", std::nullopt, std::nullopt, 16'000'000);
  return 0;
}
