// The tile cache over the fetcher threads and a loopback server.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "http_server.hpp"
#include "tiles/cache/fetch_queue.hpp"
#include "tiles/cache/schedule.hpp"
#include "tiles/cache/tile_cache.hpp"

namespace tolvane::tiles {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::HttpServer;

std::string png_of(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = a;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

// Asks until the address settles (or 10 s pass).
TileState settle(const std::string& address, TileKind kind) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  TileState s = TileCache::request(address, kind);
  while (std::holds_alternative<TilePending>(s) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s = TileCache::request(address, kind);
  }
  return s;
}

TEST(TileCache, OneFetchPerAddressThenReady) {
  const std::string png = png_of(256, 256, 200, 100, 50, 128);
  HttpServer server([&](const HttpRequest& r) {
    HttpResponse res;
    res.body = png;
    res.delay = std::chrono::milliseconds(r.path == "/slow/1/0/0.png" ? 100 : 0);
    return res;
  });
  std::string address = server.url("/slow/1/0/0.png");
  uint64_t before = TileCache::pending_count();
  EXPECT_TRUE(std::holds_alternative<TilePending>(TileCache::request(address, TileKind::Picture)));
  EXPECT_TRUE(std::holds_alternative<TilePending>(TileCache::request(address, TileKind::Picture)));
  EXPECT_EQ(TileCache::pending_count(), before + 1);
  EXPECT_EQ(TileCache::get_ready(address), nullptr);
  TileState s = settle(address, TileKind::Picture);
  ASSERT_TRUE(std::holds_alternative<TileReady>(s));
  const auto& pic = std::get<Picture>(*std::get<TileReady>(s).payload);
  EXPECT_EQ(pic.width, 256u);
  EXPECT_EQ(pic.height, 256u);
  // (200, 100, 50) at alpha 128, premultiplied once.
  EXPECT_EQ(std::vector<uint8_t>(pic.pixels.begin(), pic.pixels.begin() + 4), (std::vector<uint8_t>{100, 50, 25, 128}));
  EXPECT_EQ(std::get<TileReady>(s).cost, 256u * 256u * 4u);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_NE(TileCache::get_ready(address), nullptr);
}

TEST(TileCache, FailuresAreRepeatedForAMinute) {
  HttpServer server([](const HttpRequest&) {
    HttpResponse res;
    res.status = 404;
    return res;
  });
  auto now = std::chrono::steady_clock::now();
  std::atomic<int64_t> shift_s{0};
  clock::set_for_tests([&] { return now + std::chrono::seconds(shift_s.load()); });
  std::string address = server.url("/missing/3/4/5.png");
  TileState s = settle(address, TileKind::Picture);
  ASSERT_TRUE(std::holds_alternative<TileFailed>(s));
  EXPECT_EQ(std::get<TileFailed>(s).message, "http status: 404");
  shift_s = 59;
  s = TileCache::request(address, TileKind::Picture);
  ASSERT_TRUE(std::holds_alternative<TileFailed>(s));
  EXPECT_EQ(server.request_count(), 1u);
  shift_s = 60;
  EXPECT_TRUE(std::holds_alternative<TilePending>(TileCache::request(address, TileKind::Picture)));
  s = settle(address, TileKind::Picture);
  EXPECT_TRUE(std::holds_alternative<TileFailed>(s));
  EXPECT_EQ(server.request_count(), 2u);
  clock::set_for_tests(nullptr);
}

TEST(TileCache, EvictsLeastRecentlyUsedAboveTheBudget) {
  TileCache::clear_all();
  auto tiny = std::make_shared<const TileData>(Empty{});
  const uint64_t mib = 1 << 20;
  // Each use raises the counter, so every entry gets its own age.
  auto put = [&](int i) {
    TileCache::store("evict:" + std::to_string(i), TileReady{tiny, mib});
    (void)TileCache::get_ready("nothing here");
  };
  for (int i = 0; i < 300; ++i) put(i);
  // Touch the oldest so it is kept.
  ASSERT_NE(TileCache::get_ready("evict:0"), nullptr);
  for (int i = 300; i < 385; ++i) put(i);
  EXPECT_LE(TileCache::cached_bytes(), kCacheLowWater);
  EXPECT_NE(TileCache::get_ready("evict:0"), nullptr);
  EXPECT_EQ(TileCache::get_ready("evict:1"), nullptr);
  EXPECT_NE(TileCache::get_ready("evict:384"), nullptr);
  TileCache::clear_all();
  EXPECT_EQ(TileCache::cached_bytes(), 0u);
}

TEST(TileCache, ManyThreadsShareFetches) {
  std::mutex m;
  std::map<std::string, int> hits;
  HttpServer server([&](const HttpRequest& r) {
    {
      std::lock_guard lock(m);
      ++hits[r.path];
    }
    HttpResponse res;
    res.headers = {{"Content-Type", "application/json"}};
    res.body = "{\"path\":\"" + r.path + "\"}";
    return res;
  });
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        int n = (i * 7 + t * 13) % 300;
        std::string path = "/doc/" + std::to_string(n) + ".json";
        TileState s = settle(server.url(path), TileKind::Json);
        auto* ready = std::get_if<TileReady>(&s);
        if (!ready || std::get<JsonDoc>(*ready->payload).value->at("path") != path) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  std::lock_guard lock(m);
  for (const auto& [path, n] : hits) EXPECT_EQ(n, 1) << path;
}

TEST(TileCache, ForgetAddressRemovesEveryPieceOfAFile) {
  auto tiny = std::make_shared<const TileData>(Empty{});
  const std::string file = "https://data.example.org/world.pmtiles";
  const std::string keys[] = {file + "#tolvane-range=0-16383", file + "#tolvane-tail=100",
                              "pmtiles:3/4/2@" + file, "tolvane-download:" + file};
  const std::string other = "https://data.example.org/other.pmtiles#tolvane-range=0-9";
  for (const auto& k : keys) TileCache::store(k, TileReady{tiny, 64});
  TileCache::store(other, TileReady{tiny, 64});
  EXPECT_EQ(file_address_of("pmtiles:3/4/2@" + file + "#bands=1"), file);
  TileCache::forget_address(file);
  for (const auto& k : keys) EXPECT_EQ(TileCache::get_ready(k), nullptr) << k;
  EXPECT_NE(TileCache::get_ready(other), nullptr);
}

TEST(TileCache, WaitForFetchesReturnsAtOnceWhenIdle) {
  auto start = std::chrono::steady_clock::now();
  if (TileCache::pending_count() == 0) {
    TileCache::wait_for_fetches(TileCache::generation(), std::chrono::seconds(5));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  }
}

TEST(TileSchedule, HostLimitsAndStaleWaiters) {
  EXPECT_EQ(host_key("https://User@Name@Tiles.Example.org:8443/a?b#c"), "tiles.example.org:8443");
  EXPECT_EQ(host_key("mbtiles:1/2/3@/x.mbtiles"), "");
  EXPECT_EQ(host_key("local-file:/x.pmtiles#tolvane-range=0-1"), "");
  // Saved storage addresses count by the host they are fetched from, not by
  // the endpoint name or the bucket written in them.
  const std::pair<std::string, std::string> saved_keys[] = {
      {"tolvane-s3::30:https://Minio.example.org:9000:s3://kacheln/alpen/{z}/{x}/{y}.pbf", "minio.example.org:9000"},
      {"tolvane-s3:00000000000000a7:0::s3://hoehen-proeven/dem.pmtiles", "hoehen-proeven.s3.us-east-1.amazonaws.com"},
      {"tolvane-s3::23:Zürich ://Kacheln 2024:https://tiles.example.ch/{z}/{x}/{y}.png", "tiles.example.ch"},
      {"pmtiles:3/4/2@tolvane-s3::0::https://Data.Example.org/welt.pmtiles#tolvane-range=0-9", "data.example.org"},
      // Not a valid saved address: read as it is written.
      {"tolvane-s3:ABC:0::https://a.example.org/t.png", "a.example.org"},
  };
  for (const auto& [address, key] : saved_keys) {
    EXPECT_EQ(host_key(address), key) << address;
    EXPECT_EQ(schedule::host_key(address), key) << address;
  }
  EXPECT_EQ(schedule::host_key("local-file:/x.pmtiles"), "");
  EXPECT_EQ(schedule::host_key("mbtiles:https://x.example.org/a.mbtiles"), "");
  EXPECT_EQ(host_limit(""), 32u);
  EXPECT_EQ(host_limit("tile.openstreetmap.org"), 8u);
  EXPECT_EQ(host_limit("a.tile.openstreetmap.org:443"), 8u);
  EXPECT_EQ(host_limit("notile.openstreetmap.org"), 16u);
  EXPECT_EQ(host_limit("tiles.example.org"), 16u);

  schedule::Schedule s;
  auto now = std::chrono::steady_clock::now();
  std::map<std::string, clock::Instant> asked;
  schedule::LastAsked last = [&](const std::string& a) -> std::optional<clock::Instant> {
    auto it = asked.find(a);
    if (it == asked.end()) return std::nullopt;
    return it->second;
  };
  std::vector<schedule::WaitingFetch> dropped;
  int started = 0;
  for (int i = 0; i < 20; ++i) {
    std::string a = "https://tiles.example.org/" + std::to_string(i);
    asked[a] = now;
    if (s.admit({a, "tiles.example.org", {}, TileKind::Picture, {}}, now, last, dropped)) ++started;
  }
  EXPECT_EQ(started, 16);
  EXPECT_EQ(s.waiting.size(), 4u);
  // Two waiting fetches went stale; a release drops them and starts the newest fresh one.
  asked["https://tiles.example.org/19"] = now - std::chrono::seconds(2);
  asked.erase("https://tiles.example.org/18");
  auto released = s.release("tiles.example.org", now, last);
  ASSERT_EQ(released.start.size(), 1u);
  EXPECT_EQ(released.start[0].address, "https://tiles.example.org/17");
  EXPECT_EQ(released.dropped.size(), 2u);
  EXPECT_EQ(s.waiting.size(), 1u);
}

TEST(TileCache, AtMostEightHeadProbesAtOnce) {
  // Each answer waits a second, so the first eight probes are all under way.
  HttpServer server([](const HttpRequest&) {
    HttpResponse res;
    res.delay = std::chrono::milliseconds(1000);
    return res;
  });
  std::atomic<int> empty_answers{0};
  for (int i = 0; i < 8; ++i) remote::spawn_head_probe(server.url("/slow/" + std::to_string(i) + ".tif"), [](auto) {});
  // The ninth is answered at once, with nothing known and nothing asked of the server.
  remote::spawn_head_probe(server.url("/ninth.tif"), [&](std::expected<remote::HeadFacts, std::string> a) {
    if (a && !a->header_length && !a->content_type && !a->byte_ranges) ++empty_answers;
  });
  EXPECT_EQ(empty_answers.load(), 1);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (server.request_count() < 8 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/ninth.tif");
}

TEST(TileBodies, Decoding) {
  auto raw = [](uint32_t w, uint32_t h, size_t pixel_bytes) {
    std::vector<uint8_t> b = {'T', 'O', 'L', 'V', 'A', 'N', 'E', '-', 'R', 'G', 'B', 'A'};
    for (uint32_t v : {w, h})
      for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    for (size_t i = 0; i < pixel_bytes; ++i) b.push_back(i % 4 == 3 ? (i / 4 % 2 ? 0 : 255) : 200);
    return b;
  };
  auto ok = decode_tile_body(raw(256, 256, 262144), TileKind::Picture);
  ASSERT_TRUE(ok);
  const auto& p = std::get<Picture>(*ok);
  EXPECT_EQ((std::vector<uint8_t>(p.pixels.begin(), p.pixels.begin() + 8)),
            (std::vector<uint8_t>{200, 200, 200, 255, 0, 0, 0, 0}));
  for (auto bad : {raw(256, 256, 262145), raw(0, 256, 0), raw(4097, 1, 4097 * 4)}) {
    auto r = decode_tile_body(bad, TileKind::Picture);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "a picture of the wrong size");
  }
  EXPECT_TRUE(std::holds_alternative<Empty>(*decode_tile_body({}, TileKind::Picture)));
  std::string wide = png_of(5000, 10, 1, 2, 3, 255);
  auto too_wide = decode_tile_body(std::span(reinterpret_cast<const uint8_t*>(wide.data()), wide.size()), TileKind::Picture);
  ASSERT_FALSE(too_wide);
  EXPECT_NE(too_wide.error().find("4096"), std::string::npos);
  std::string cut = "[1, 2, [3";
  auto json = decode_tile_body(std::span(reinterpret_cast<const uint8_t*>(cut.data()), cut.size()), TileKind::Json);
  ASSERT_FALSE(json);
  EXPECT_TRUE(json.error().starts_with("not JSON: ")) << json.error();
  std::vector<uint8_t> huge(kMaxTileBody + 1, 0);
  EXPECT_EQ(decode_tile_body(huge, TileKind::VectorTile).error(), "16777217 bytes is too large for a tile");
}

}  // namespace
}  // namespace tolvane::tiles
