// One File Geodatabase table in one input: a 4-byte little-endian length,
// the .gdbtable of that length, then its .gdbtablx row index; read as a
// feature class or table and as the system catalogue.
#include "data/formats/filegdb/read.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [table, index] = fuzz::split_with_length(fuzz::text(data, size));
  (void)tolvane::data::filegdb::read_table("fuzz", table, index, 32633);
  (void)tolvane::data::filegdb::read_catalog("fuzz.gdb", table, index);
  return 0;
}
