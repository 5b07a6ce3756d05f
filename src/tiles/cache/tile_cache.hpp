// The process-wide tile cache: every decoded web tile, picture, style or
// small document by its fetch address. Asking never waits: the answer is
// Ready, Pending (a fetch is under way) or Failed (repeated for 60 s).
// Fetches are admitted per host by the schedule, run on the fetcher threads
// or the archive readers, and stored by their ticket. `generation` rises
// whenever cached data change; `pending_count` counts fetches under way.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tiles/cache/clock.hpp"
#include "tiles/cache/tile_data.hpp"

namespace tolvane::tiles {

struct TileReady {
  SharedTile payload;
  uint64_t cost = 0;
};
struct TilePending {};
struct TileFailed {
  std::string message;
  clock::Instant failed_at;
};
using TileState = std::variant<TileReady, TilePending, TileFailed>;

inline constexpr uint64_t kCacheHighWater = 402'653'184;
inline constexpr uint64_t kCacheLowWater = 301'989'888;
inline constexpr std::chrono::seconds kFailureBackoff{60};

class TileCache {
 public:
  // `from_web`: the address was taken from a document on a public host (a
  // style, TileJSON or sprite address); it must be a web address, and it is
  // fetched only from public addresses.
  static TileState request(std::string_view address, TileKind kind, std::vector<uint16_t> quiet_statuses = {},
                           bool from_web = false);
  static SharedTile get_ready(std::string_view address);
  static void store(const std::string& address, TileState state);
  static void fetch_done();
  static void notify_changed();
  static void wait_for_fetches(uint64_t last_generation, std::chrono::milliseconds limit);
  static void clear_all();
  static void forget_address(std::string_view address);
  static uint64_t generation();
  static uint64_t pending_count();
  static uint64_t cached_bytes();
  // A fetch outside the cache (a HEAD probe) counted as pending.
  static void add_pending();
  // Fills the repaint slot (a host application with a window would).
  static void set_repaint(std::function<void()> repaint);
};

std::string file_address_of(std::string_view key);

}  // namespace tolvane::tiles
