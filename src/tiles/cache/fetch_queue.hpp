// The native fetch queue: 32 detached fetcher threads take the newest job
// whose host is below its limit of concurrent fetches; at most 512 jobs wait,
// the oldest being given up. A host application may install a fetcher
// service of its own instead.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tiles/remote/fetch.hpp"

namespace tolvane::tiles {

// Runs exactly once with the body or a message.
using FetchCompletion = std::function<void(std::expected<remote::Bytes, std::string>)>;

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual void submit(std::string address, FetchCompletion completion, std::vector<uint16_t> quiet_statuses) = 0;
};
void install_fetcher_service(std::shared_ptr<Fetcher> fetcher);

std::string host_key(std::string_view address);
// The key by the host an address is fetched from: a saved storage address
// (whole, or after the first '@') counts by the web address it stands for.
// No up-front empty keys for archives and local files.
std::string web_host_key(std::string_view address);
uint32_t host_limit(std::string_view key);

inline constexpr size_t kFetcherThreads = 32;
inline constexpr size_t kMaxWaitingJobs = 512;
inline constexpr std::string_view kOsmTileHost = "tile.openstreetmap.org";

// How a fetch reaches its address: as the user or the program gave it, taken
// from a document on a public host (connections to public addresses only), or
// a local read that an archive reader made from a path the user gave.
enum class FetchOrigin : uint8_t { Given, FromWeb, LocalRead };

void submit_fetch(std::string address, FetchCompletion completion, std::vector<uint16_t> quiet_statuses = {},
                  FetchOrigin origin = FetchOrigin::Given);

namespace fetch_queue {
void push(std::string address, FetchCompletion completion, std::vector<uint16_t> quiet_statuses,
          FetchOrigin origin = FetchOrigin::Given);
// Jobs waiting and running now (for tests and benchmarks).
size_t waiting();
size_t running();
}  // namespace fetch_queue

namespace remote {
using HeadCompletion = std::function<void(std::expected<HeadFacts, std::string>)>;
void probe_head_in_background(std::string address, HeadCompletion completion);
void spawn_head_probe(std::string address, HeadCompletion completion);
}  // namespace remote

}  // namespace tolvane::tiles
