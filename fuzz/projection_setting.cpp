// Projection settings as users type them into map.projection and project
// files: words for Web Mercator and the globe, presets with +key=value
// parameters, EPSG/ESRI codes and local:lon,lat views. A setting read must
// build its projection; anything else must be refused with a message.
#include "fuzz_support.hpp"
#include "map/projection/setting_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  auto setting = tolvane::map::parse_projection_setting(fuzz::text(data, size));
  if (setting) (void)tolvane::map::projection_label(*setting);
  return 0;
}
