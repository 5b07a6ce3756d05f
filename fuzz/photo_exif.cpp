// A photo's EXIF segment: JPEG markers, TIFF directories in either byte order
// and the GPS rationals.
#include "data/formats/photo/exif.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tolvane::data::photo::read_exif(fuzz::text(data, size));
  return 0;
}
