// Colour texts: CSS colours and number lists, the hexadecimal record form,
// and the colour words of GMT palettes.
#include "data/colour.hpp"
#include "fuzz_support.hpp"
#include "map/symbology/colour.hpp"
#include "map/symbology/ramp_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::text(data, size);
  (void)tolvane::data::color::parse(text);
  (void)tolvane::data::color::parse_css(text);
  (void)tolvane::map::color::parse_hex(text);
  namespace ramps = tolvane::map::ramps;
  (void)ramps::named_color(text);
  (void)ramps::gmt_color(text, ramps::ColourModel::Rgb);
  (void)ramps::gmt_color(text, ramps::ColourModel::Hsv);
  (void)ramps::gmt_line(text, ramps::ColourModel::Rgb);
  return 0;
}
