// CityJSON city models: the document and object records, vertex indexes of
// every geometry kind, semantics, footprints and the layers they make.
#include "data/formats/cityjson/read.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tolvane::data::cityjson::read_city_model("fuzz.city.json", fuzz::text(data, size), std::nullopt, false);
  return 0;
}
