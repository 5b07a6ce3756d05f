// KML documents and KMZ archives (input starting "PK") through the import
// front door (the XML door, folders, placemarks, styles and extended data) and
// through the ground-overlay reader that adding a file runs beside it.
#include "data/formats/kml/overlay.hpp"
#include "data/io/import.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::text(data, size);
  const char* name = bytes.starts_with("PK") ? "fuzz.kmz" : "fuzz.kml";
  (void)tolvane::data::io::read_vector_bytes(name, bytes);
  (void)tolvane::data::kml::read_ground_overlays(name, bytes);
  return 0;
}
