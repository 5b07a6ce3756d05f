// NASA CMR search answers: collections and granules read from the JSON feed,
// their JSON forms and search page links, and the footprints, which must
// read back as a GeoJSON layer whenever there are any (the granule search
// adds them to the map that way).
#include <nlohmann/json.hpp>

#include "data/formats/geojson/read.hpp"
#include "fuzz_support.hpp"
#include "tiles/earthdata/cmr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvane::tiles::earthdata;
  std::string_view answer = fuzz::text(data, size);
  if (auto collections = parse_collections(answer)) {
    for (const auto& c : *collections) (void)collection_json(c).dump();
    if (!collections->empty()) (void)pick_collection(*collections, collections->front().short_name);
    (void)pick_collection(*collections, "HLSL30");
  }
  if (auto granules = parse_granules(answer)) {
    for (const auto& g : *granules) {
      (void)granule_json(g).dump();
      (void)search_page_link(g);
    }
    nlohmann::json collection = granule_footprints(*granules);
    if (!collection["features"].empty()) {
      auto layer = tolvane::data::geojson::read_value(collection, "Earthdata footprints");
      if (!layer) __builtin_trap();
    }
  }
  (void)parse_points(answer);
  (void)parse_box(answer);
  return 0;
}
