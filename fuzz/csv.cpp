// Delimited text through the import front door: text decoding, delimiter
// sniffing, the header, x/y or WKT columns and column types.
#include "data/io/import.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tolvane::data::io::read_layer_bytes("fuzz.csv", fuzz::text(data, size));
  return 0;
}
