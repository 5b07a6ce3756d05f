// Admission of tile fetches per host: a fetch starts when its host is below
// its limit, else it waits; a released slot goes to the newest waiting fetch
// of the same host. Waiting fetches whose address the view no longer asks for
// (nothing asked in the last 1.5 s) are dropped rather than fetched. The
// caller holds the schedule's mutex, then the cache's, around each call.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/diagnostics/history.hpp"
#include "tiles/cache/clock.hpp"
#include "tiles/cache/tile_data.hpp"

namespace tolvane::tiles::schedule {

struct WaitingFetch {
  std::string address;
  std::string host_key;
  data::diagnostics::Capture capture;
  TileKind kind = TileKind::Picture;
  std::vector<uint16_t> quiet_statuses;
  bool from_web = false;  // taken from a document on a public host
};

// The last-asked instant of an address's cache entry, none without one.
using LastAsked = std::function<std::optional<clock::Instant>(const std::string&)>;

bool is_stale(const LastAsked& last_asked, const std::string& address, clock::Instant now);

std::string host_key(std::string_view address);

struct Schedule {
  std::mutex mutex;
  std::vector<WaitingFetch> waiting;
  std::unordered_map<std::string, uint32_t> in_flight;
  size_t prune_threshold = 2048;

  std::optional<WaitingFetch> admit(WaitingFetch request, clock::Instant now, const LastAsked& last_asked,
                                    std::vector<WaitingFetch>& dropped);
  struct Released {
    std::vector<WaitingFetch> start;
    std::vector<WaitingFetch> dropped;
  };
  Released release(const std::string& host_key, clock::Instant now, const LastAsked& last_asked);
};

Schedule& instance();

}  // namespace tolvane::tiles::schedule
