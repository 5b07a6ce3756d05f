#include "engine/cmd/zarr/web.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "data/diagnostics/history.hpp"
#include "data/formats/zarr/metadata.hpp"
#include "data/web/fetch_gate.hpp"
#include "tiles/remote/agent.hpp"
#include "tiles/remote/fetch.hpp"
#include "tiles/remote/markers.hpp"

namespace tolvane::engine::cmd::zarr {
namespace {

namespace dz = data::zarr;

constexpr uint64_t kMaxFile = 536'870'912;
constexpr uint64_t kMaxTotal = 4'294'967'296;
constexpr size_t kStores = 4;
constexpr size_t kSlice = 64;

struct StoreCache {
  std::mutex mutex;
  std::deque<std::pair<std::string, SharedStore>> entries;  // oldest first
};

// Never destroyed: a read-ahead thread may still use it while the program ends.
StoreCache& store_cache() {
  static StoreCache* c = new StoreCache;
  return *c;
}

}  // namespace

std::expected<Fetched, std::string> fetch_in_worker(const std::string& store, const std::vector<std::string>& keys) {
  const auto capture = data::diagnostics::current_capture();
  const size_t workers = std::min<size_t>(std::max<size_t>(keys.size(), 1), 8);
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> total{0}, refused{0};
  std::mutex mutex;
  Fetched out;
  std::optional<std::string> error;
  auto failed = [&] {
    std::lock_guard lock(mutex);
    return error.has_value();
  };
  auto record = [&](std::string text) {
    std::lock_guard lock(mutex);
    if (!error) error = std::move(text);
  };
  auto agent = tiles::remote::make_download_agent(std::chrono::seconds(60));
  static constexpr uint16_t kQuiet[] = {403, 404};
  auto work = [&] {
    data::diagnostics::CaptureScope scope(capture);
    while (true) {
      const size_t i = next.fetch_add(1);
      if (i >= keys.size() || failed()) return;
      const std::string address = store + "/" + keys[i];
      if (auto gate = data::web::check_fetch_address(address); !gate) {
        record(fmt::format("{}: {}", address, gate.error()));
        return;
      }
      auto got = tiles::remote::fetch(*agent, fmt::format("tolvane-download-limit:{}:{}", kMaxFile, address), false,
                                      kQuiet);
      if (!got) {
        if (got.error().status == 403) {
          refused.fetch_add(1);
          continue;
        }
        if (got.error().status == 404) continue;
        record(fmt::format("{}: {}", address, got.error().message));
        return;
      }
      const uint64_t size = got->size();
      uint64_t before = total.load();
      while (!total.compare_exchange_weak(before, before + size > before ? before + size : UINT64_MAX)) {
      }
      if (before + size > kMaxTotal || before + size < before) {
        record(fmt::format("{}: more than 4 GB to read: take a smaller part", store));
        return;
      }
      std::lock_guard lock(mutex);
      out.files.emplace(keys[i], std::move(*got));
    }
  };
  {
    std::vector<std::jthread> threads;
    try {
      for (size_t t = 0; t < workers; ++t) threads.emplace_back(work);
    } catch (...) {
      record("a fetch failed");
    }
  }
  if (error) return std::unexpected(*error);
  out.refused = refused.load();
  return out;
}

std::expected<SharedStore, std::string> open_web_store(const std::string& store) {
  static const std::vector<std::string> kRoot = {"zarr.json", ".zmetadata", ".zarray", ".zattrs", ".zgroup"};
  auto got = fetch_in_worker(store, kRoot);
  if (!got) return std::unexpected(got.error());
  if (got->refused > 0 && got->files.empty()) return std::unexpected(fmt::format("{}: access denied (HTTP 403)", store));
  std::vector<dz::Document> docs;
  for (const auto& name : kRoot)
    if (auto it = got->files.find(name); it != got->files.end()) docs.push_back({name, std::move(it->second)});
  auto parsed = dz::read_metadata(docs);
  if (!parsed) return std::unexpected(fmt::format("{}: {}", store, parsed.error()));
  return std::make_shared<const dz::Store>(std::move(*parsed));
}

std::expected<SharedStore, std::string> open_cached(const std::string& store) {
  StoreCache& cache = store_cache();
  {
    std::lock_guard lock(cache.mutex);
    for (const auto& [k, v] : cache.entries)
      if (k == store) return v;
  }
  auto opened = open_web_store(store);
  if (!opened) return opened;
  std::lock_guard lock(cache.mutex);
  cache.entries.emplace_back(store, *opened);
  while (cache.entries.size() > kStores) cache.entries.pop_front();
  return opened;
}

std::expected<dz::ChunkMap, std::string> read_web_files(const std::string& store, const std::vector<std::string>& keys) {
  dz::ChunkMap out;
  uint64_t total = 0;
  for (size_t at = 0; at < keys.size(); at += kSlice) {
    std::vector<std::string> slice(keys.begin() + static_cast<ptrdiff_t>(at),
                                   keys.begin() + static_cast<ptrdiff_t>(std::min(keys.size(), at + kSlice)));
    auto got = fetch_in_worker(store, slice);
    if (!got) return std::unexpected(got.error());
    if (got->refused > 0)
      return std::unexpected(fmt::format("{}: access denied (HTTP 403) to {} of its files", store, got->refused));
    for (auto& [k, v] : got->files) {
      total = total + v.size() < total ? UINT64_MAX : total + v.size();
      if (total > kMaxTotal)
        return std::unexpected(fmt::format("{}: the series is too large to read: take a shorter period", store));
      out.emplace(k, std::move(v));
    }
  }
  return out;
}

}  // namespace tolvane::engine::cmd::zarr
