// Encoded polylines at both usual precisions.
#include "data/formats/polyline/polyline.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::text(data, size);
  (void)tolvane::data::polyline::decode(text, 5);
  (void)tolvane::data::polyline::decode(text, 6);
  return 0;
}
