#include "engine/cmd/time/window.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "engine/cmd/zarr/access.hpp"
#include "engine/redaction.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::time {

void apply_time_window(Session& s) {
  std::vector<std::string> notices;
  std::vector<map::ZarrTime> ahead;  // web stores: the next two steps are read in the background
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
      // A frame a read-ahead thread is reading is waited for, at most 15 seconds.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      while (zarr::is_busy(key) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto frame = zarr::open_store_cached(b, *index, key);
      b.shown = *index;
      ++l.geometry_rev;
      if (frame) {
        r.load_error.reset();
        r.set_data(*frame);
        if (zarr::is_http_address(b.store)) ahead.push_back(b);
      } else {
        r.set_data(nullptr);
        notices.push_back(fmt::format("{}: {}", l.name, frame.error()));
      }
    }
  }
  for (auto& n : notices) s.notify(redaction::sanitize(n), 0);
  for (const auto& b : ahead) {
    std::vector<std::pair<uint64_t, std::string>> claimed;
    for (uint64_t k = *b.shown + 1; k <= *b.shown + 2 && k < b.dates.size(); ++k) {
      std::string key = zarr::store_cache_key(b, k);
      if (zarr::claim(key)) claimed.emplace_back(k, std::move(key));
    }
    if (claimed.empty()) continue;
    std::vector<std::string> keys;
    for (const auto& c : claimed) keys.push_back(c.second);
    if (zarr::read_ahead_count().fetch_add(1) >= 2) {
      zarr::read_ahead_count().fetch_sub(1);
      zarr::release_keys(keys);
      continue;
    }
    try {
      std::thread(zarr::read_ahead, b, std::move(claimed), data::diagnostics::current_capture()).detach();
    } catch (...) {
      zarr::release_keys(keys);
      zarr::read_ahead_count().fetch_sub(1);
    }
  }
}

}  // namespace tolvane::engine::cmd::time
