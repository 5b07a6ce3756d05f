// Pushing the time slider's window into the map: bound layers get it for
// their masks, tile layers with time steps or a dated template switch address.
#include "data/date.hpp"
#include "map/map.hpp"

namespace tolvane::map {

void Map::apply_time_window() {
  std::optional<std::pair<double, double>> window;
  if (time) {
    time->normalize();
    window = time->window();
  }
  for (auto& l : layers)
    if (l.time) l.time->set_window(l.dataset, window);
  for (auto& t : tiles) {
    if (!t.time_urls.empty()) {
      if (window) {
        const TimeStep* hit = nullptr;
        for (auto it = t.time_urls.rbegin(); it != t.time_urls.rend(); ++it)
          if (window->first <= it->at && it->at < window->second) {
            hit = &*it;
            break;
          }
        if (hit) {
          t.url = hit->url;
          t.time_at = hit->at;
          t.out_of_window = false;
        } else {
          t.out_of_window = true;
        }
      } else {
        t.out_of_window = false;
        t.url = t.time_urls.back().url;
        t.time_at = t.time_urls.back().at;
      }
    } else if (t.time_url && tile_layers::is_http_address(*t.time_url)) {
      double at = window ? time->current : t.time_at;
      t.url = data::value::expand_date_placeholders(*t.time_url, at);
      t.time_at = at;
    }
  }
}

}  // namespace tolvane::map
