// TIFF and GeoTIFF bytes: directories, tags, codecs, chunks and GeoKeys, on
// one decoding thread within a cell budget of 4 million cells (a machine's
// own budget is larger, and would only make each run slower).
#include "data/formats/tiff/byte_source.hpp"
#include "data/formats/tiff/read.hpp"
#include "fuzz_support.hpp"

namespace tiff = tolvane::data::tiff;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tiff::ReadOptions options;
  options.cell_budget = 4'000'000;
  options.threads = 1;
  auto source = tiff::open_source(tiff::memory_reader({data, size}));
  (void)tiff::read(source, "fuzz", options);
  return 0;
}
