// KML documents and KMZ archives (input starting "PK") through the import
// front door: the XML door, folders, placemarks, styles and extended data.
#include "data/io/import.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::text(data, size);
  (void)tolvane::data::io::read_vector_bytes(bytes.starts_with("PK") ? "fuzz.kmz" : "fuzz.kml", bytes);
  return 0;
}
