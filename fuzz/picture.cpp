// PNG and JPEG pictures: signatures, chunks, headers, scan data and the
// reduction while decoding, within a cell budget of 4 million cells.
#include "data/formats/picture/picture.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tolvane::data::picture::read_picture({data, size}, "fuzz", 4'000'000);
  return 0;
}
