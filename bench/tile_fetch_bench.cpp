// Small tiles fetched through the tile cache from a loopback server: the
// request path, the schedule, the fetcher threads, HTTP with kept-alive
// connections and picture decoding, reported as tiles per second.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "tiles/cache/tile_cache.hpp"
#include "tiles/http_server.hpp"

namespace {

using namespace tolvane::tiles;

// A 16 × 16 raw RGBA picture, the smallest body that still decodes.
std::string small_tile() {
  std::string b = "TOLVANE-RGBA";
  for (uint32_t v : {16u, 16u})
    for (int i = 0; i < 4; ++i) b += char(v >> (8 * i));
  for (int i = 0; i < 16 * 16; ++i) b += std::string{char(40), char(90), char(160), char(255)};
  return b;
}

void BM_FetchTiles(benchmark::State& state) {
  const std::string body = small_tile();
  test::HttpServer server([&](const test::HttpRequest&) {
    test::HttpResponse r;
    r.body = body;
    return r;
  });
  const int count = int(state.range(0));
  int round = 0;
  for (auto _ : state) {
    TileCache::clear_all();
    std::vector<std::string> addresses;
    addresses.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
      addresses.push_back(server.url("/r" + std::to_string(round) + "/14/" + std::to_string(i % 128) + "/" +
                                     std::to_string(i / 128) + ".raw"));
    ++round;
    for (const auto& a : addresses) TileCache::request(a, TileKind::Picture);
    // Keep asking, as a view does on every frame, until every tile is in.
    size_t done = 0;
    while (done < addresses.size()) {
      done = 0;
      for (const auto& a : addresses) {
        TileState s = TileCache::request(a, TileKind::Picture);
        if (!std::holds_alternative<TilePending>(s)) ++done;
      }
      if (done < addresses.size()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  state.counters["tiles/s"] = benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FetchTiles)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
