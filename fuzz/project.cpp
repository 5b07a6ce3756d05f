// Project files (.tolv): the JSON document with its maps, layers,
// symbology, labels and settings, read back into a project.
#include "engine/project.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tolvane::engine::project::deserialize(fuzz::text(data, size));
  return 0;
}
