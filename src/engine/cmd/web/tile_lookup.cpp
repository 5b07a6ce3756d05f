#include "engine/cmd/web/tile_lookup.hpp"

#include "engine/session.hpp"

namespace tolvane::engine::cmd::tiles {

namespace {

// The stored settings only: what the map is doing with a layer right now
// (drawn outside its window, archive missing, picked) does not count.
map::TileLayer settings_of(const map::TileLayer& t) {
  map::TileLayer c = t;
  c.out_of_window = false;
  c.missing_archive.reset();
  c.picked = false;
  return c;
}

}  // namespace

std::optional<size_t> find_tile_layer_near(const Session& s, const map::TileLayer& wanted, size_t preferred) {
  const map::TileLayer key = settings_of(wanted);
  const auto& tiles = s.active_map().tiles;
  std::optional<size_t> best;
  size_t best_distance = 0;
  for (size_t i = 0; i < tiles.size(); ++i) {
    if (!(settings_of(tiles[i]) == key)) continue;
    const size_t d = i > preferred ? i - preferred : preferred - i;
    if (!best || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace tolvane::engine::cmd::tiles

namespace tolvane::engine::cmd::catalogs {

std::string_view overture_attribution(std::string_view theme) {
  if (theme == "places") return "© Overture Maps Foundation (CDLA Permissive 2.0)";
  if (theme == "addresses") return "© Overture Maps Foundation and its address sources (see the release's licences)";
  return "© OpenStreetMap contributors, Overture Maps Foundation (ODbL)";
}

}  // namespace tolvane::engine::cmd::catalogs
