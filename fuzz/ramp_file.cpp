// Colour-ramp files: the text read as the format its contents suggest, then
// as each of the four formats (own JSON records, QGIS XML, GDAL colour
// relief, GMT palette).
#include "fuzz_support.hpp"
#include "map/ramp_formats.hpp"
#include "map/symbology/ramp_import.hpp"

namespace ramps = tolvane::map::ramps;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::text(data, size);
  (void)ramps::import_file(text, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  for (auto f : {ramps::RampFileFormat::Json, ramps::RampFileFormat::Qgis, ramps::RampFileFormat::Gdal,
                 ramps::RampFileFormat::Gmt})
    (void)ramps::import_file(text, "ramp", f, std::nullopt, std::nullopt);
  return 0;
}
