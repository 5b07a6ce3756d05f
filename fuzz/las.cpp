// LAS point clouds: the header checks, variable-length records, the
// coordinate system they name and the sampled records.
#include "data/formats/las/cloud.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tolvane::data::las::read_cloud_bytes(fuzz::text(data, size), "fuzz", std::nullopt, true);
  return 0;
}
