#include "tiles/cog/tiles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <tuple>
#include <variant>

namespace tolvane::tiles::cog {
namespace {

using Outcome = std::expected<SharedTile, std::string>;
using Waiter = std::function<void(Outcome)>;
using Key = std::tuple<std::string, uint64_t, uint32_t>;

struct Ready {
  SharedTile tile;
  uint64_t size;
};
struct Pending {
  std::vector<Waiter> waiters;
};
struct TileCache {
  std::mutex mutex;
  std::map<Key, std::variant<Ready, Pending>> entries;
  uint64_t total = 0;
};
TileCache& cache() {
  static TileCache* c = new TileCache;
  return *c;
}

uint32_t div_up(uint32_t a, uint32_t b) { return b == 0 ? a : a / b + (a % b != 0); }

struct Gather {
  std::mutex mutex;
  std::map<uint32_t, SharedTile> slots;
  size_t outstanding = 0;
  std::optional<std::string> message;
  std::vector<std::pair<uint32_t, uint64_t>> pairs;
  size_t group = 1;
  TilesCompletion completion;
};

void gather_tile(const std::shared_ptr<Gather>& g, uint32_t slot, Outcome outcome) {
  TilesCompletion done;
  std::expected<TileGroups, std::string> result = std::unexpected(std::string());
  {
    std::lock_guard lock(g->mutex);
    if (outcome) g->slots[slot] = *outcome;
    else g->message = outcome.error();
    bool last = g->outstanding <= 1;
    if (g->outstanding > 0) --g->outstanding;
    if (!last || !g->completion) return;
    done = std::move(g->completion);
    if (g->message) {
      result = std::unexpected(*g->message);
    } else {
      TileGroups groups;
      for (size_t i = 0; i < g->pairs.size(); ++i) {
        if (i % g->group == 0) groups.emplace_back();
        auto it = g->slots.find(g->pairs[i].first);
        if (it == g->slots.end() || !it->second) {
          result = std::unexpected(std::string("a GeoTIFF tile went missing"));
          break;
        }
        groups.back().emplace_back(it->second, g->pairs[i].second);
      }
      if (result.error().empty()) result = std::move(groups);
    }
  }
  done(std::move(result));
}

void on_tile_bytes(const SharedHeader& header, const Key& key, uint64_t size, std::expected<remote::Bytes, std::string> got) {
  Outcome outcome = std::unexpected(std::string());
  if (!got) {
    outcome = std::unexpected(std::move(got.error()));
  } else {
    auto cells = data::tiff::read_tile(header->bytes, header->info, std::get<1>(key), std::get<2>(key), std::move(*got));
    if (!cells) outcome = std::unexpected(cells.error().fmt());
    else outcome = std::make_shared<const CogTile>(std::move(*cells));
  }
  std::vector<Waiter> waiters;
  {
    TileCache& c = cache();
    std::lock_guard lock(c.mutex);
    auto it = c.entries.find(key);
    if (it != c.entries.end())
      if (auto* p = std::get_if<Pending>(&it->second)) waiters = std::move(p->waiters);
    if (outcome) {
      while (c.total + size > kTileCacheValues) {
        auto victim = std::find_if(c.entries.begin(), c.entries.end(),
                                   [](const auto& kv) { return std::holds_alternative<Ready>(kv.second); });
        if (victim == c.entries.end()) break;
        c.total -= std::min(c.total, std::get<Ready>(victim->second).size);
        c.entries.erase(victim);
      }
      c.total += size;
      c.entries[key] = Ready{*outcome, size};
    } else if (it != c.entries.end()) {
      c.entries.erase(key);
    }
  }
  for (auto& w : waiters) w(outcome);
}

}  // namespace

void fetch_tiles(const SharedHeader& header, const std::string& address, uint64_t level,
                 const std::vector<uint32_t>& tiles, const std::vector<uint64_t>& bands, TilesCompletion completion) {
  const auto& info = header->info;
  if (level >= info.levels.size()) return completion(std::unexpected(std::string("no such overview")));
  const auto& lv = info.levels[level];
  uint64_t band_count = std::max<uint64_t>(info.bands, 1);
  uint64_t across = div_up(lv.width, std::max<uint32_t>(lv.tile_width, 1));
  uint64_t down = div_up(lv.height, std::max<uint32_t>(lv.tile_height, 1));
  uint64_t per_plane = across * down;
  uint64_t limit = per_plane > UINT32_MAX ? UINT32_MAX : per_plane;
  auto g = std::make_shared<Gather>();
  g->group = std::max<size_t>(bands.size(), 1);
  for (uint32_t t : tiles)
    for (uint64_t b : bands) {
      if (b >= band_count || t >= limit) return completion(std::unexpected(fmt::format("no band {} in tile {}", b + 1, t)));
      if (info.planar) {
        uint64_t index = t + per_plane * b;
        if (index > UINT32_MAX) return completion(std::unexpected(fmt::format("no band {} in tile {}", b + 1, t)));
        g->pairs.emplace_back(uint32_t(index), 0);
      } else {
        g->pairs.emplace_back(t, b);
      }
    }
  std::vector<uint32_t> distinct;
  for (const auto& p : g->pairs) distinct.push_back(p.first);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if (distinct.empty()) return completion(TileGroups{});
  g->outstanding = distinct.size();
  g->completion = std::move(completion);
  uint64_t tile_values = uint64_t(std::max<uint32_t>(lv.tile_width, 1)) * std::max<uint32_t>(lv.tile_height, 1);
  uint64_t size = tile_values * (info.planar ? 1 : band_count);
  for (uint32_t i : distinct) {
    if (i >= lv.tile_offsets.size() || i >= lv.tile_byte_counts.size()) {
      gather_tile(g, i, std::unexpected(std::string("no such tile")));
      continue;
    }
    if (lv.tile_byte_counts[i] == 0) {
      auto sparse = std::make_shared<CogTile>();
      sparse->bands.assign(info.planar ? 1 : band_count, std::vector<float>(tile_values, NAN));
      gather_tile(g, i, SharedTile(std::move(sparse)));
      continue;
    }
    if (lv.tile_offsets[i] == 0) {
      gather_tile(g, i, std::unexpected(fmt::format("tile {} of level {} has bytes but no offset", i, level)));
      continue;
    }
    Key key{address, level, i};
    Waiter waiter = [g, i](Outcome o) { gather_tile(g, i, std::move(o)); };
    SharedTile ready;
    bool read = false;
    {
      TileCache& c = cache();
      std::lock_guard lock(c.mutex);
      auto it = c.entries.find(key);
      if (it == c.entries.end()) {
        Pending p;
        p.waiters.push_back(std::move(waiter));
        c.entries.emplace(key, std::move(p));
        read = true;
      } else if (auto* r = std::get_if<Ready>(&it->second)) {
        ready = r->tile;
      } else {
        std::get<Pending>(it->second).waiters.push_back(std::move(waiter));
      }
    }
    if (ready) {
      gather_tile(g, i, ready);
    } else if (read) {
      read_range(address, lv.tile_offsets[i], lv.tile_byte_counts[i],
                 [header, key, size](std::expected<remote::Bytes, std::string> got) {
                   on_tile_bytes(header, key, size, std::move(got));
                 });
    }
  }
}

std::expected<Window, std::string> read_window(const SharedHeader& header, std::string_view address_in, uint64_t level,
                                               uint64_t band, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
  std::string address = base_address(address_in);
  const auto& info = header->info;
  if (level >= info.levels.size()) return std::unexpected(std::string("no such overview"));
  uint64_t band_count = std::max<uint64_t>(info.bands, 1);
  if (band >= band_count) return std::unexpected(fmt::format("the file has {} band(s)", band_count));
  uint64_t w = x1 > x0 ? x1 - x0 : 0, h = y1 > y0 ? y1 - y0 : 0;
  if (w * h > kMaxWindowValues)
    return std::unexpected(fmt::format("a window of {} × {} values; one read takes {} at most", w, h, kMaxWindowValues));
  const auto& lv = info.levels[level];
  uint32_t cx1 = std::min(x1, lv.width), cy1 = std::min(y1, lv.height);
  Window out;
  try {
    out.values.assign(size_t(w * h), NAN);
  } catch (const std::bad_alloc&) {
    return std::unexpected(fmt::format("not enough memory for a {} × {} raster", w, h));
  }
  if (x0 >= cx1 || y0 >= cy1) return out;
  uint32_t tw = std::max<uint32_t>(lv.tile_width, 1), th = std::max<uint32_t>(lv.tile_height, 1);
  uint32_t c0 = x0 / tw, c1 = (cx1 - 1) / tw, r0 = y0 / th, r1 = (cy1 - 1) / th;
  uint64_t count = uint64_t(c1 - c0 + 1) * (r1 - r0 + 1);
  if (count > kMaxWindowTiles)
    return std::unexpected(fmt::format("{} tiles of the file for one read; at most {}: take a coarser level or a smaller area",
                                       count, kMaxWindowTiles));
  uint32_t across = div_up(lv.width, tw);
  std::vector<uint32_t> tiles;
  std::vector<std::pair<uint32_t, uint32_t>> places;
  for (uint32_t r = r0; r <= r1; ++r)
    for (uint32_t c = c0; c <= c1; ++c) {
      tiles.push_back(c + r * across);
      places.emplace_back(c, r);
    }
  auto slot = std::make_shared<std::promise<std::expected<TileGroups, std::string>>>();
  auto answer = slot->get_future();
  fetch_tiles(header, address, level, tiles, {band}, [slot](std::expected<TileGroups, std::string> g) { slot->set_value(std::move(g)); });
  if (answer.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
    return std::unexpected(fmt::format("{}: tiles not read in two minutes", address));
  auto groups = answer.get();
  if (!groups) return std::unexpected(groups.error());
  const auto& nodata = info.nodata;
  for (size_t k = 0; k < groups->size(); ++k) {
    const auto& [tile, b] = (*groups)[k].front();
    if (b >= tile->bands.size()) continue;
    const auto& values = tile->bands[b];
    const std::vector<bool>* flags = tile->masks && b < tile->masks->size() ? &(*tile->masks)[b] : nullptr;
    uint32_t px = places[k].first * tw, py = places[k].second * th;
    for (uint32_t ty = 0; ty < th; ++ty) {
      uint32_t y = py + ty;
      if (y < y0 || y >= cy1) continue;
      for (uint32_t tx = 0; tx < tw; ++tx) {
        uint32_t x = px + tx;
        if (x < x0 || x >= cx1) continue;
        size_t i = size_t(ty) * tw + tx;
        if (i >= values.size()) continue;
        float v = values[i];
        if (flags && i < flags->size() && (*flags)[i]) (std::isinf(v) ? out.out_of_range : out.flagged) += 1;
        if (!std::isfinite(v) || (nodata.present && nodata.f32_finite && v == nodata.f32)) continue;
        out.values[size_t(y - y0) * w + (x - x0)] = v;
      }
    }
  }
  return out;
}

void forget_tiles(const std::string& address) {
  TileCache& c = cache();
  std::lock_guard lock(c.mutex);
  for (auto it = c.entries.begin(); it != c.entries.end();) {
    if (std::get<0>(it->first) == address && std::holds_alternative<Ready>(it->second)) {
      c.total -= std::min(c.total, std::get<Ready>(it->second).size);
      it = c.entries.erase(it);
    } else {
      ++it;
    }
  }
}

void clear_tiles() {
  TileCache& c = cache();
  std::lock_guard lock(c.mutex);
  std::erase_if(c.entries, [](const auto& kv) { return std::holds_alternative<Ready>(kv.second); });
  c.total = 0;
}

uint64_t cached_tile_values() {
  TileCache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.total;
}

}  // namespace tolvane::tiles::cog
