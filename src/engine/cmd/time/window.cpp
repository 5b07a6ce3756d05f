#include "engine/cmd/time/window.hpp"

#include <cmath>

#include <fmt/format.h>

#include "engine/cmd/zarr/access.hpp"
#include "engine/redaction.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::time {

void apply_time_window(Session& s) {
  std::vector<std::string> notices;
  for (auto& m : s.project.maps) {
    std::optional<std::pair<double, double>> window;
    if (m.time) window = m.time->window();
    for (auto& l : m.layers) {
      if (!l.raster || !l.raster->time_zarr) continue;
      map::RasterLayer& r = *l.raster;
      map::ZarrTime& b = *r.time_zarr;
      std::optional<uint64_t> index;
      if (window) {
        const auto [start, end] = *window;
        for (size_t k = b.dates.size(); k-- > 0;)
          if ((start <= b.dates[k] && b.dates[k] < end) || (start == end && b.dates[k] == start)) {
            index = k;
            break;
          }
      } else if (!b.dates.empty()) {
        index = 0;
      }
      if (!index) {
        if (b.shown) {
          r.set_data(nullptr);
          b.shown.reset();
          ++l.geometry_rev;
        }
        continue;
      }
      if (b.shown == index) continue;
      const std::string key = zarr::store_cache_key(b, *index);
      auto frame = zarr::open_store_cached(b, *index, key);
      b.shown = *index;
      ++l.geometry_rev;
      if (frame) {
        r.load_error.reset();
        r.set_data(*frame);
      } else {
        r.set_data(nullptr);
        notices.push_back(fmt::format("{}: {}", l.name, frame.error()));
      }
    }
  }
  for (auto& n : notices) s.notify(redaction::sanitize(n), 0);
}

}  // namespace tolvane::engine::cmd::time
