// Tile layer addresses with a "#tolvane-warp=" fragment, as projects and
// commands carry them: the settings read, then the requests a display tile
// would make through the service's system planned from them.
#include "data/crs/projection.hpp"
#include "fuzz_support.hpp"
#include "map/url_template.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ut = tolvane::map::url_template;
  const std::string_view address = fuzz::text(data, size);
  (void)ut::parameterise(address);
  auto spec = ut::parse_warp(address);
  if (!spec) return 0;
  static const auto lv95 = tolvane::data::crs::cached_projection(2056);
  if (lv95) {
    // The display tile of Bern at zoom 12.
    (void)ut::plan_warp_requests(*spec, spec->address, {821000, 5929000, 830800, 5938800}, 256, *lv95);
  }
  (void)ut::fill(spec->address, {"EPSG:2056", 2056, true}, {1, 2, 3, 4}, 256, 256);
  return 0;
}
