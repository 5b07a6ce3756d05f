// Workbooks: the zip container check, XLSX and ODS parts, sheet choice and
// the size guards, cells turned into text.
#include "data/formats/spreadsheet/read.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Old Excel files go through a temporary file and FreeXL; not this target's concern.
  if (size >= 8 && data[0] == 0xD0 && data[1] == 0xCF) return 0;
  (void)tolvane::data::spreadsheet::read_sheet(fuzz::text(data, size), std::nullopt);
  return 0;
}
