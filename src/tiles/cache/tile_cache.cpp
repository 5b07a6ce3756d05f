#include "tiles/cache/tile_cache.hpp"
#include "tiles/picture/tile_pictures.hpp"
#include "tiles/cache/warp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "data/source/remote_file.hpp"
#include "data/web/fetch_gate.hpp"
#include "tiles/cache/fetch_queue.hpp"
#include "tiles/cog/display.hpp"
#include "tiles/cog/header.hpp"
#include "tiles/cog/map_tile.hpp"
#include "tiles/draw/painter.hpp"
#include "tiles/cache/schedule.hpp"
#include "tiles/mbtiles/source.hpp"
#include "tiles/sprite/fetch.hpp"
#include "tiles/sprite/sprites.hpp"
#include "tiles/pmtiles/reader.hpp"
#include "tiles/remote/markers.hpp"

namespace tolvane::tiles {
namespace {

struct Entry {
  TileState state;
  clock::Instant last_asked;
  uint64_t stamp = 0;
};

struct Cache {
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
  uint64_t cached_bytes = 0;
  uint64_t use_counter = 0;
  std::optional<clock::Instant> latest_request;
};

Cache& cache() {
  static Cache* c = new Cache;
  return *c;
}

std::atomic<uint64_t> g_generation{0};
std::atomic<uint64_t> g_pending{0};
std::mutex g_repaint_mutex;
std::shared_ptr<std::function<void()>> g_repaint;

struct ReadyStack {
  std::mutex mutex;
  std::vector<schedule::WaitingFetch> requests;
  std::atomic<bool> pumping{false};
};
ReadyStack& ready_stack() {
  static ReadyStack* s = new ReadyStack;
  return *s;
}

void sub_saturating(uint64_t& total, uint64_t cost) { total = total > cost ? total - cost : 0; }

// With the cache mutex held.
schedule::LastAsked last_asked_of(Cache& c) {
  return [&c](const std::string& address) -> std::optional<clock::Instant> {
    auto it = c.entries.find(address);
    if (it == c.entries.end()) return std::nullopt;
    return it->second.last_asked;
  };
}

// With the cache mutex held.
void drop_pending_locked(Cache& c, const std::vector<schedule::WaitingFetch>& dropped) {
  for (const auto& d : dropped) {
    auto it = c.entries.find(d.address);
    if (it != c.entries.end() && std::holds_alternative<TilePending>(it->second.state)) c.entries.erase(it);
  }
  g_pending.fetch_sub(std::min<uint64_t>(dropped.size(), g_pending.load()));
}

void dispatch(std::vector<schedule::WaitingFetch> admitted);

// One started tile fetch; ending it stores the outcome and frees its host's slot.
struct FetchTicket {
  std::string address;
  std::string host_key;
  TileKind kind = TileKind::Picture;
  std::optional<TileState> outcome;

  FetchTicket() = default;
  FetchTicket(const FetchTicket&) = delete;
  FetchTicket& operator=(const FetchTicket&) = delete;
  ~FetchTicket() {
    try {
      end();
    } catch (...) {
    }
  }

  void end() {
    Cache& c = cache();
    if (outcome) {
      TileCache::store(address, std::move(*outcome));
    } else {
      std::lock_guard lock(c.mutex);
      auto it = c.entries.find(address);
      if (it != c.entries.end() && std::holds_alternative<TilePending>(it->second.state)) c.entries.erase(it);
    }
    schedule::Schedule& s = schedule::instance();
    schedule::Schedule::Released released;
    {
      std::lock_guard sl(s.mutex);
      std::lock_guard cl(c.mutex);
      clock::Instant now = c.latest_request.value_or(clock::now());
      released = s.release(host_key, now, last_asked_of(c));
      drop_pending_locked(c, released.dropped);
    }
    dispatch(std::move(released.start));
    TileCache::fetch_done();
  }
};

void complete(FetchTicket& ticket, std::expected<TileData, std::string> decoded) {
  if (decoded) {
    uint64_t cost = tile_cost(*decoded);
    ticket.outcome = TileReady{std::make_shared<const TileData>(std::move(*decoded)), cost};
  } else {
    ticket.outcome = TileFailed{std::move(decoded.error()), clock::now()};
  }
}

void on_answer(const std::shared_ptr<FetchTicket>& ticket, std::expected<remote::Bytes, std::string> answer) {
  if (!answer) {
    if (answer.error() != remote::kDropped) complete(*ticket, std::unexpected(std::move(answer.error())));
    return;
  }
  complete(*ticket, decode_tile_body(*answer, ticket->kind));
}

void start(schedule::WaitingFetch& request) {
  auto ticket = std::make_shared<FetchTicket>();
  ticket->address = request.address;
  ticket->host_key = request.host_key;
  ticket->kind = request.kind;
  // The ticket ends when the last holder of this completion lets it go.
  FetchCompletion done = [ticket](std::expected<remote::Bytes, std::string> answer) mutable {
    on_answer(ticket, std::move(answer));
    ticket.reset();
  };
  const std::string& a = request.address;
  if (request.from_web) return submit_fetch(a, std::move(done), request.quiet_statuses, FetchOrigin::FromWeb);
  if (a.starts_with("pmtiles:")) return pmtiles::fetch_tile(a, std::move(done));
  if (a.starts_with("mbtiles:")) return mbtiles::fetch_tile(a, std::move(done));
  if (a.starts_with("cog:")) return cog::render_map_tile(a, std::move(done));
  submit_fetch(a, std::move(done), request.quiet_statuses);
}

void dispatch(std::vector<schedule::WaitingFetch> admitted) {
  ReadyStack& rs = ready_stack();
  if (!admitted.empty()) {
    std::lock_guard lock(rs.mutex);
    for (auto& r : admitted) rs.requests.push_back(std::move(r));
  }
  while (true) {
    if (rs.pumping.exchange(true)) return;
    while (true) {
      schedule::WaitingFetch next;
      {
        std::lock_guard lock(rs.mutex);
        if (rs.requests.empty()) break;
        next = std::move(rs.requests.back());
        rs.requests.pop_back();
      }
      data::diagnostics::CaptureScope scope(next.capture);
      try {
        start(next);
      } catch (...) {
        // The ticket's completion has ended it; nothing is left pending.
      }
    }
    rs.pumping.store(false);
    std::lock_guard lock(rs.mutex);
    if (rs.requests.empty()) return;
  }
}

}  // namespace

TileState TileCache::request(std::string_view address, TileKind kind, std::vector<uint16_t> quiet_statuses,
                             bool from_web) {
  std::string key(address);
  while (auto plain = warp::drop_identity_marker(key)) key = std::move(*plain);
  // A document's addresses are fetched as they are, never warped here.
  const bool warped = !from_web && key.find("#tolvane-warp=") != std::string::npos;
  clock::Instant now = clock::now();
  Cache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    uint64_t n = ++c.use_counter;
    c.latest_request = now;
    auto it = c.entries.find(key);
    if (it != c.entries.end()) {
      it->second.stamp = n;
      it->second.last_asked = now;
      if (auto* r = std::get_if<TileReady>(&it->second.state)) return *r;
      if (std::holds_alternative<TilePending>(it->second.state)) return TilePending{};
      auto& f = std::get<TileFailed>(it->second.state);
      if (f.failed_at > now || now - f.failed_at < kFailureBackoff) return f;
    }
    if (!warped && !from_web) c.entries[key] = Entry{TilePending{}, now, n};
  }
  if (from_web) {
    // A document's address never reads an archive or a local file, whatever
    // its text says: it goes to the web or nowhere.
    if (auto gate = data::web::check_fetch_address(key); !gate) {
      TileFailed failed{gate.error(), now};
      store(key, failed);
      return failed;
    }
    std::lock_guard lock(c.mutex);
    auto [it, added] = c.entries.try_emplace(key, Entry{TilePending{}, now, c.use_counter});
    if (!added) {
      // Another request got there between the two looks.
      if (auto* r = std::get_if<TileReady>(&it->second.state)) return *r;
      if (std::holds_alternative<TilePending>(it->second.state)) return TilePending{};
      it->second = Entry{TilePending{}, now, c.use_counter};
    }
  }
  if (warped) {
    // Computed here from the service's own pictures, which the cache fetches.
    warp::Result got = warp::fetch(key);
    if (auto* data = std::get_if<TileData>(&got)) {
      const uint64_t cost = tile_cost(*data);
      TileReady ready{std::make_shared<const TileData>(std::move(*data)), cost};
      store(key, ready);
      return ready;
    }
    if (auto* partial = std::get_if<warp::Partial>(&got)) return TileReady{partial->picture, tile_cost(*partial->picture)};
    if (std::holds_alternative<warp::Pending>(got)) return TilePending{};
    TileFailed failed{std::get<warp::Failed>(got).message, clock::now()};
    store(key, failed);
    return failed;
  }
  g_pending.fetch_add(1);
  schedule::WaitingFetch w{key, schedule::host_key(key), data::diagnostics::current_capture(), kind,
                           std::move(quiet_statuses), from_web};
  std::vector<schedule::WaitingFetch> admitted;
  {
    schedule::Schedule& s = schedule::instance();
    std::lock_guard sl(s.mutex);
    std::lock_guard cl(c.mutex);
    clock::Instant ref = c.latest_request.value_or(clock::now());
    std::vector<schedule::WaitingFetch> dropped;
    if (auto go = s.admit(std::move(w), ref, last_asked_of(c), dropped)) admitted.push_back(std::move(*go));
    drop_pending_locked(c, dropped);
  }
  dispatch(std::move(admitted));
  return TilePending{};
}

SharedTile TileCache::get_ready(std::string_view address) {
  std::string key(address);
  while (auto plain = warp::drop_identity_marker(key)) key = std::move(*plain);
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  uint64_t n = ++c.use_counter;
  auto it = c.entries.find(key);
  if (it == c.entries.end()) return nullptr;
  auto* r = std::get_if<TileReady>(&it->second.state);
  if (!r) return nullptr;
  it->second.stamp = n;
  return r->payload;
}

void TileCache::store(const std::string& address, TileState state) {
  Cache& c = cache();
  std::vector<Entry> released;  // let payloads go after the lock
  std::lock_guard lock(c.mutex);
  uint64_t cost = 0;
  if (auto* r = std::get_if<TileReady>(&state)) cost = r->cost;
  Entry e{std::move(state), clock::now(), c.use_counter};
  auto it = c.entries.find(address);
  if (it != c.entries.end()) {
    e.last_asked = it->second.last_asked;
    if (auto* r = std::get_if<TileReady>(&it->second.state)) sub_saturating(c.cached_bytes, r->cost);
    released.push_back(std::move(it->second));
    it->second = std::move(e);
  } else {
    c.entries.emplace(address, std::move(e));
  }
  c.cached_bytes += cost;
  if (c.cached_bytes <= kCacheHighWater) return;
  struct Item {
    const std::string* key;
    uint64_t stamp;
    uint64_t cost;
  };
  std::vector<Item> items;
  for (auto& [k, v] : c.entries) {
    if (std::holds_alternative<TilePending>(v.state)) continue;
    auto* r = std::get_if<TileReady>(&v.state);
    items.push_back({&k, v.stamp, r ? r->cost : 0});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.stamp < b.stamp; });
  std::vector<std::string> evict;
  for (const Item& i : items) {
    if (c.cached_bytes <= kCacheLowWater) break;
    evict.push_back(*i.key);
    sub_saturating(c.cached_bytes, i.cost);
  }
  for (const auto& k : evict) {
    auto f = c.entries.find(k);
    if (f == c.entries.end()) continue;
    released.push_back(std::move(f->second));
    c.entries.erase(f);
  }
}

void TileCache::fetch_done() {
  g_generation.fetch_add(1);
  uint64_t p = g_pending.load();
  while (p > 0 && !g_pending.compare_exchange_weak(p, p - 1)) {
  }
  std::shared_ptr<std::function<void()>> cb;
  {
    std::lock_guard lock(g_repaint_mutex);
    cb = g_repaint;
  }
  if (cb && *cb) (*cb)();
}

void TileCache::notify_changed() {
  g_generation.fetch_add(1);
  std::shared_ptr<std::function<void()>> cb;
  {
    std::lock_guard lock(g_repaint_mutex);
    cb = g_repaint;
  }
  if (cb && *cb) (*cb)();
}

void TileCache::set_repaint(std::function<void()> repaint) {
  std::lock_guard lock(g_repaint_mutex);
  g_repaint = repaint ? std::make_shared<std::function<void()>>(std::move(repaint)) : nullptr;
}

void TileCache::add_pending() { g_pending.fetch_add(1); }

void TileCache::wait_for_fetches(uint64_t g, std::chrono::milliseconds limit) {
  using namespace std::chrono;
  auto started = steady_clock::now();
  std::optional<steady_clock::time_point> first, last;
  while (g_pending.load() != 0) {
    auto now = steady_clock::now();
    if (now - started >= limit) return;
    uint64_t cur = g_generation.load();
    if (cur != g) {
      last = now;
      if (!first) first = now;
      g = cur;
    }
    if (first && (now - *last >= milliseconds(100) || now - *first >= seconds(1))) return;
    std::this_thread::sleep_for(milliseconds(15));
  }
}

void TileCache::clear_all() {
  Cache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    std::erase_if(c.entries, [](const auto& kv) { return !std::holds_alternative<TilePending>(kv.second.state); });
    c.cached_bytes = 0;
  }
  pmtiles::clear_caches();
  mbtiles::clear_cache();
  cog::clear_caches();
  sprite::clear_registry();
  sprite::clear_sheet_cache();
  draw::clear_feature_bounds();
  picture::clear_cache();
  warp::clear_caches();
  data::remote::RemoteFile::forget_all();
  g_generation.fetch_add(1);
}

std::string file_address_of(std::string_view key) {
  std::string_view a = remote::parse_download_prefix(key).rest;
  a = remote::parse_tail_marker(a).rest;
  a = remote::parse_range_marker(a).rest;
  if ((a.starts_with("pmtiles:") || a.starts_with("cog:")) && a.find('@') != std::string_view::npos) {
    return std::string(cog::parse_fragment_params(a.substr(a.find('@') + 1)).first);
  }
  return std::string(a);
}

void TileCache::forget_address(std::string_view address) {
  std::string_view base = remote::parse_download_prefix(address).rest;
  std::string b(cog::parse_fragment_params(base).first);
  Cache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    for (auto it = c.entries.begin(); it != c.entries.end();) {
      if (!std::holds_alternative<TilePending>(it->second.state) && file_address_of(it->first) == b) {
        if (auto* r = std::get_if<TileReady>(&it->second.state)) sub_saturating(c.cached_bytes, r->cost);
        it = c.entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  pmtiles::forget_archive(b);
  cog::forget_address(b);
  warp::clear_caches();
  data::remote::RemoteFile::forget(b);
  g_generation.fetch_add(1);
}

uint64_t TileCache::generation() { return g_generation.load(); }
uint64_t TileCache::pending_count() { return g_pending.load(); }
uint64_t TileCache::cached_bytes() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.cached_bytes;
}

}  // namespace tolvane::tiles
