#include "tiles/cog/header.hpp"

#include <fmt/format.h>

#include <cmath>
#include <future>
#include <map>
#include <mutex>

#include "data/crs/crs.hpp"
#include "data/text.hpp"
#include "data/web/fetch_gate.hpp"
#include "tiles/cache/clock.hpp"
#include "tiles/cache/tile_cache.hpp"
#include "tiles/cog/display.hpp"
#include "tiles/cog/ranges.hpp"
#include "tiles/cog/tiles.hpp"

namespace tolvane::tiles::cog {
namespace {

using Answer = std::expected<remote::Bytes, std::string>;
using Outcome = std::expected<SharedHeader, std::string>;

struct Pending {
  std::vector<HeaderCompletion> waiters;
};
struct Failed {
  std::string message;
  clock::Instant at;
};
struct HeaderCache {
  std::mutex mutex;
  std::map<std::string, std::variant<Pending, SharedHeader, Failed>> entries;
};
HeaderCache& headers() {
  static HeaderCache* c = new HeaderCache;
  return *c;
}

void finish(const std::string& address, Outcome outcome) {
  std::vector<HeaderCompletion> waiters;
  {
    HeaderCache& c = headers();
    std::lock_guard lock(c.mutex);
    auto& e = c.entries[address];
    if (auto* p = std::get_if<Pending>(&e)) waiters = std::move(p->waiters);
    if (outcome) e = *outcome;
    else e = Failed{outcome.error(), clock::now()};
  }
  for (auto& w : waiters) w(outcome);
  TileCache::notify_changed();
}

uint64_t held_bytes(const data::tiff::ChunkMap& m) {
  uint64_t n = 0;
  for (const auto& [at, b] : m.chunks) n += b->size();
  return n;
}

void parse(const std::string& address, std::shared_ptr<data::tiff::ChunkMap> store, int attempt);

void on_more_bytes(const std::string& address, std::shared_ptr<data::tiff::ChunkMap> store, uint64_t start,
                   int attempt, Answer got) {
  if (!got) return finish(address, std::unexpected(fmt::format("{}: {}", address, got.error())));
  auto next = std::make_shared<data::tiff::ChunkMap>(*store);
  if (!got->empty()) {
    next->chunks[start] = std::make_shared<const std::vector<uint8_t>>(std::move(*got));
  } else if (!next->length) {
    next->length = start;
  } else {
    return finish(address, std::unexpected(fmt::format("{}: the GeoTIFF is cut short", address)));
  }
  parse(address, std::move(next), attempt + 1);
}

std::expected<SharedHeader, std::string> build(const std::string& address, std::shared_ptr<data::tiff::ChunkMap> store,
                                               data::tiff::CogLevels info) {
  if (info.levels.empty()) return std::unexpected(fmt::format("{}: no image", address));
  auto projection = info.crs.projection();
  if (!projection) return std::unexpected(fmt::format("{}: {}", address, projection.error()));
  auto header = std::make_shared<CogHeader>();
  header->address = address;
  header->projection = std::make_shared<const data::crs::Projection>(std::move(*projection));
  const auto& full = info.levels.front();
  double w = full.width, h = full.height;
  const auto& g = info.geotransform;
  double west = INFINITY, south = INFINITY, east = -INFINITY, north = -INFINITY;
  for (int i = 0; i <= 8; ++i) {
    double f = i / 8.0;
    const double samples[4][2] = {{f * w, 0}, {f * w, h}, {0, f * h}, {w, f * h}};
    for (const auto& s : samples) {
      auto ll = header->projection->inverse(g.origin_x + s[0] * g.cell_width, g.origin_y + s[1] * g.cell_height);
      if (!ll || !std::isfinite(ll->first) || !std::isfinite(ll->second)) continue;
      west = std::min(west, ll->first), east = std::max(east, ll->first);
      south = std::min(south, ll->second), north = std::max(north, ll->second);
    }
  }
  if (!std::isfinite(west)) return std::unexpected(fmt::format("{}: the GeoTIFF's corners aren't on the globe", address));
  west = std::clamp(west, -180.0, 180.0), east = std::clamp(east, -180.0, 180.0);
  south = std::clamp(south, -85.05, 85.05), north = std::clamp(north, -85.05, 85.05);
  header->lon_lat_bounds = {west, south, east, north};
  constexpr double R = 6378137.0;
  auto mx = [&](double lon) { return lon * M_PI / 180 * R; };
  auto my = [&](double lat) { return std::log(std::tan(M_PI / 4 + lat * M_PI / 360)) * R; };
  header->web_mercator_bounds = {mx(west), my(south), mx(east), my(north)};
  double res = std::abs(mx(east) - mx(west)) / std::max(w, 1.0);
  header->min_zoom = 0;
  header->max_zoom = res > 0 ? uint8_t(std::clamp(std::ceil(std::log2(156543.03392804097 / res)), 0.0, 24.0)) : 18;
  header->is_colour = info.bands > 2;
  header->has_alpha = info.colours.alpha;
  header->info = std::move(info);
  header->bytes = std::move(store);
  header->ranges = std::make_shared<RangeCaches>();
  return SharedHeader(std::move(header));
}

void parse(const std::string& address, std::shared_ptr<data::tiff::ChunkMap> store, int attempt) {
  auto result = data::tiff::open_levels(store);
  if (!result) return finish(address, std::unexpected(fmt::format("{}: {}", address, result.error().fmt())));
  if (auto* whole = std::get_if<data::tiff::ReadWhole>(&*result))
    return finish(address, std::unexpected("not a cloud-optimised GeoTIFF: " + whole->reason));
  if (auto* info = std::get_if<data::tiff::CogLevels>(&*result)) {
    auto header = build(address, store, std::move(*info));
    if (!header) return finish(address, std::move(header));
    SharedHeader h = *header;
    // The header is published once the default bands' value ranges are known.
    if (h->info.data_type == "UInt8" && h->info.bands >= 3) {
      store_ranges(*h, RangeKey{{0, 1, 2}, false}, RangeAnswer(3, ValueRange{0, 255}));
      return finish(address, h);
    }
    return value_ranges(h, address, {}, [address, h](RangeAnswer) { finish(address, h); });
  }
  auto need = std::get<data::tiff::NeedMoreBytes>(*result).range;
  uint64_t held = held_bytes(*store);
  uint64_t needed = need.end > need.start ? need.end - need.start : 0;
  uint64_t budget = held >= kHeaderBudget ? 0 : kHeaderBudget - held;
  if (attempt > 11 || held >= kHeaderBudget || need.start > 2'147'483'647 || needed > budget)
    return finish(address,
                  std::unexpected(fmt::format("{}: the GeoTIFF's header is too large or too scattered to read in place", address)));
  uint64_t length = std::min(std::max<uint64_t>(262'144ull << attempt, needed), budget);
  auto after = store->chunks.upper_bound(need.start);
  if (after != store->chunks.end()) length = std::min(length, after->first - need.start);
  length = std::min(length, kMaxCogRange);
  uint64_t start = need.start;
  read_range(address, start, length, [address, store, start, attempt](Answer got) {
    on_more_bytes(address, store, start, attempt, std::move(got));
  });
}

void on_first_bytes(const std::string& address, Answer got) {
  if (!got) return finish(address, std::unexpected(fmt::format("{}: {}", address, got.error())));
  const auto& b = *got;
  bool tiff = b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                                (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)));
  if (!tiff) return finish(address, std::unexpected(fmt::format("{}: not a GeoTIFF", address)));
  auto store = std::make_shared<data::tiff::ChunkMap>();
  store->chunks[0] = std::make_shared<const std::vector<uint8_t>>(std::move(*got));
  parse(address, std::move(store), 0);
}

void start_read(const std::string& address) {
  if (auto gate = data::web::check_fetch_address(address); !gate) return finish(address, std::unexpected(gate.error()));
  std::string path = data::text::ascii_lower(std::string_view(address).substr(0, address.find_first_of("?#")));
  auto first = [address](uint64_t n) { read_range(address, 0, n, [address](Answer got) { on_first_bytes(address, std::move(got)); }); };
  if (path.ends_with(".tif") || path.ends_with(".tiff")) return first(65'536);
  remote::probe_head_in_background(address, [address, first](std::expected<remote::HeadFacts, std::string> probe) {
    remote::HeadFacts facts = probe ? *probe : remote::HeadFacts{};
    if (!facts.header_length && facts.content_type && !facts.byte_ranges) {
      std::string type = *facts.content_type;
      type = data::text::ascii_lower(data::text::trim(std::string_view(type).substr(0, type.find(';'))));
      if (type.starts_with("text/") || type.ends_with("json") || type.ends_with("xml"))
        return finish(address, std::unexpected(fmt::format("{}: not a GeoTIFF", address)));
    }
    first(facts.header_length && *facts.header_length > 7 ? std::min(*facts.header_length, kMaxCogRange) : 65'536);
  });
}

}  // namespace

std::string base_address(std::string_view address) { return std::string(parse_fragment_params(address).first); }

void read_range(const std::string& address, uint64_t start, uint64_t count, FetchCompletion completion) {
  if (count == 0) return completion(remote::Bytes{});
  if (count > kMaxCogRange) return completion(std::unexpected(fmt::format("{} bytes is too large to read from a GeoTIFF", count)));
  uint64_t end = (start > UINT64_MAX - count ? UINT64_MAX : start + count) - 1;
  TileCache::add_pending();
  submit_fetch(fmt::format("{}#tolvane-range={}-{}", address, start, end),
               [completion = std::move(completion)](Answer got) {
                 completion(std::move(got));
                 TileCache::fetch_done();
               });
}

void request_header(const std::string& address, HeaderCompletion completion) {
  Outcome now = std::unexpected(std::string());
  bool start = false;
  {
    HeaderCache& c = headers();
    std::lock_guard lock(c.mutex);
    auto it = c.entries.find(address);
    start = it == c.entries.end();
    if (!start) {
      if (auto* p = std::get_if<Pending>(&it->second)) {
        p->waiters.push_back(std::move(completion));
        return;
      }
      if (auto* r = std::get_if<SharedHeader>(&it->second)) {
        now = *r;
      } else {
        auto& f = std::get<Failed>(it->second);
        auto t = clock::now();
        if (f.at > t || t - f.at < std::chrono::seconds(60)) now = std::unexpected(f.message);
        else start = true;
      }
    }
    if (start) {
      Pending p;
      p.waiters.push_back(std::move(completion));
      c.entries[address] = std::move(p);
    }
  }
  if (start) return start_read(address);
  completion(std::move(now));
}

std::optional<std::expected<SharedHeader, std::string>> cached_header(std::string_view address_in) {
  std::string address = base_address(address_in);
  {
    HeaderCache& c = headers();
    std::lock_guard lock(c.mutex);
    auto it = c.entries.find(address);
    if (it != c.entries.end()) {
      if (std::holds_alternative<Pending>(it->second)) return std::nullopt;
      if (auto* r = std::get_if<SharedHeader>(&it->second)) return *r;
      auto& f = std::get<Failed>(it->second);
      auto t = clock::now();
      if (f.at > t || t - f.at < std::chrono::seconds(60)) return std::unexpected(f.message);
    }
  }
  request_header(address, [](Outcome) { TileCache::notify_changed(); });
  return std::nullopt;
}

std::expected<SharedHeader, std::string> wait_for_header(std::string_view address_in, std::chrono::milliseconds limit,
                                                         std::string_view timeout_words) {
  std::string address = base_address(address_in);
  auto slot = std::make_shared<std::promise<Outcome>>();
  auto answer = slot->get_future();
  auto once = std::make_shared<std::once_flag>();
  request_header(address, [slot, once](Outcome o) { std::call_once(*once, [&] { slot->set_value(std::move(o)); }); });
  if (answer.wait_for(limit) != std::future_status::ready)
    return std::unexpected(fmt::format("{}: no answer in {}", address, timeout_words));
  return answer.get();
}

std::expected<SharedHeader, std::string> fetch_info_blocking(std::string_view address) {
  return wait_for_header(address, std::chrono::seconds(120), "two minutes");
}

std::expected<bool, std::string> open_blocking(std::string_view address) {
  auto h = wait_for_header(address, std::chrono::seconds(60), "a minute");
  if (h) return true;
  if (h.error().find("not a cloud-optimised GeoTIFF") != std::string::npos || h.error().find("not a GeoTIFF") != std::string::npos)
    return false;
  return std::unexpected(h.error());
}

void forget_address(const std::string& address) {
  forget_tiles(address);
  HeaderCache& c = headers();
  std::lock_guard lock(c.mutex);
  auto it = c.entries.find(address);
  if (it != c.entries.end() && !std::holds_alternative<Pending>(it->second)) c.entries.erase(it);
}

void clear_caches() {
  clear_tiles();
  HeaderCache& c = headers();
  std::lock_guard lock(c.mutex);
  std::erase_if(c.entries, [](const auto& kv) { return !std::holds_alternative<Pending>(kv.second); });
}

}  // namespace tolvane::tiles::cog
