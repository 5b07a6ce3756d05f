// MapInfo Interchange Format: the .mif before the first NUL byte, the .mid
// (when there is one) after it.
#include "data/formats/mif/read.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [mif, mid] = fuzz::split_at_nul(fuzz::text(data, size));
  (void)tolvane::data::mif::read(mif, mid, "fuzz");
  return 0;
}
