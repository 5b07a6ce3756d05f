#include "tiles/pmtiles/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>

#include "tiles/cache/clock.hpp"
#include "tiles/cache/tile_cache.hpp"
#include "tiles/remote/fetch_error.hpp"
#include "tiles/remote/markers.hpp"

namespace tolvane::tiles::pmtiles {
namespace {

using Answer = std::expected<remote::Bytes, std::string>;

struct ArchivePending {
  std::vector<ArchiveCompletion> waiters;
};
struct ArchiveFailed {
  std::string message;
  clock::Instant at;
};
using ArchiveEntry = std::variant<ArchivePending, SharedArchive, ArchiveFailed>;

struct ArchiveCache {
  std::mutex mutex;
  std::map<std::string, ArchiveEntry> entries;
};
ArchiveCache& archives() {
  static ArchiveCache* c = new ArchiveCache;
  return *c;
}

using Lookup = std::function<void(std::expected<std::shared_ptr<const Directory>, std::string>)>;
struct LeafPending {
  std::vector<Lookup> waiters;
};
using LeafEntry = std::variant<LeafPending, std::shared_ptr<const Directory>>;
struct LeafCache {
  std::mutex mutex;
  std::map<std::pair<std::string, uint64_t>, LeafEntry> entries;
};
LeafCache& leaves() {
  static LeafCache* c = new LeafCache;
  return *c;
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

void finish_open(const std::string& address, std::expected<SharedArchive, std::string> outcome) {
  std::vector<ArchiveCompletion> waiters;
  {
    ArchiveCache& c = archives();
    std::lock_guard lock(c.mutex);
    auto it = c.entries.find(address);
    if (it != c.entries.end())
      if (auto* p = std::get_if<ArchivePending>(&it->second)) waiters = std::move(p->waiters);
    if (outcome) c.entries[address] = *outcome;
    else if (outcome.error() == remote::kDropped) c.entries.erase(address);
    else c.entries[address] = ArchiveFailed{outcome.error(), clock::now()};
  }
  for (auto& w : waiters) w(outcome);
  TileCache::notify_changed();
}

void start_open(const std::string& address) {
  read_range(address, 0, kOpenRead, [address](Answer got) {
    if (!got) return finish_open(address, std::unexpected(std::move(got.error())));
    const remote::Bytes& bytes = *got;
    auto header = decode_header(bytes);
    if (!header) return finish_open(address, std::unexpected(header.error()));
    if (header->root_offset > UINT64_MAX - header->root_length ||
        header->root_offset + header->root_length > bytes.size())
      return finish_open(address, std::unexpected(std::string("the root directory isn't where it should be")));
    auto raw = decompress(header->internal_compression,
                          std::span(bytes).subspan(size_t(header->root_offset), size_t(header->root_length)));
    if (!raw) return finish_open(address, std::unexpected(raw.error()));
    auto root = parse_directory(*raw);
    if (!root) return finish_open(address, std::unexpected(root.error()));
    auto archive = std::make_shared<PmtilesArchive>();
    archive->root = std::make_shared<const Directory>(std::move(*root));
    archive->bounds = header->bounds;
    archive->leaf_offset = header->leaf_offset;
    archive->leaf_length = header->leaf_length;
    archive->data_offset = header->data_offset;
    archive->data_length = header->data_length;
    archive->internal_compression = header->internal_compression;
    archive->tile_compression = header->tile_compression;
    archive->tile_type = header->tile_type;
    archive->min_zoom = header->min_zoom;
    archive->max_zoom = header->max_zoom;
    if (header->metadata_length == 0) return finish_open(address, SharedArchive(std::move(archive)));
    Compression ic = header->internal_compression;
    read_range(address, header->metadata_offset, header->metadata_length, [address, archive, ic](Answer meta) {
      if (meta) {
        auto raw = decompress(ic, *meta);
        remote::Bytes text = raw ? std::move(*raw) : remote::Bytes{};
        archive->metadata_json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (archive->metadata_json.is_discarded()) archive->metadata_json = nullptr;
        archive->vector_layer_names = vector_layer_names(archive->metadata_json);
      }
      finish_open(address, SharedArchive(archive));
    });
  });
}

void lookup_tile(const std::string& address, SharedArchive archive, uint64_t id,
                 std::shared_ptr<const Directory> dir, int depth, FetchCompletion completion);

void go_on(const std::string& address, SharedArchive archive, uint64_t id, int depth, FetchCompletion completion,
           std::expected<std::shared_ptr<const Directory>, std::string> leaf) {
  if (!leaf) return completion(std::unexpected(std::move(leaf.error())));
  lookup_tile(address, std::move(archive), id, std::move(*leaf), depth + 1, std::move(completion));
}

void lookup_tile(const std::string& address, SharedArchive archive, uint64_t id,
                 std::shared_ptr<const Directory> dir, int depth, FetchCompletion completion) {
  const Directory& d = *dir;
  auto it = std::upper_bound(d.begin(), d.end(), id, [](uint64_t v, const DirectoryEntry& e) { return v < e.tile_id; });
  if (it == d.begin()) return completion(remote::Bytes{});
  const DirectoryEntry& e = *std::prev(it);
  if (e.run_length > 0) {
    if (id >= saturating_add(e.tile_id, e.run_length)) return completion(remote::Bytes{});
    if (archive->data_offset > UINT64_MAX - e.offset ||
        (archive->data_length != 0 && saturating_add(e.offset, e.length) > archive->data_length))
      return completion(std::unexpected(std::string("a tile outside the archive")));
    Compression tc = archive->tile_compression;
    return read_range(address, archive->data_offset + e.offset, e.length,
                      [completion = std::move(completion), tc](Answer got) {
                        if (!got) return completion(std::move(got));
                        completion(decompress(tc, *got));
                      });
  }
  if (depth > 3) return completion(std::unexpected(std::string("PMTiles directories nested too deep")));
  if (saturating_add(e.offset, e.length) > archive->leaf_length)
    return completion(std::unexpected(std::string("a leaf directory outside the archive")));
  uint64_t at = saturating_add(archive->leaf_offset, e.offset);
  Lookup self = [address, archive, id, depth, completion = std::move(completion)](
                    std::expected<std::shared_ptr<const Directory>, std::string> leaf) mutable {
    go_on(address, std::move(archive), id, depth, std::move(completion), std::move(leaf));
  };
  LeafCache& lc = leaves();
  std::shared_ptr<const Directory> ready;
  {
    std::lock_guard lock(lc.mutex);
    auto key = std::pair{address, at};
    auto f = lc.entries.find(key);
    if (f != lc.entries.end()) {
      if (auto* r = std::get_if<std::shared_ptr<const Directory>>(&f->second)) {
        ready = *r;
      } else {
        std::get<LeafPending>(f->second).waiters.push_back(std::move(self));
        return;
      }
    } else {
      if (lc.entries.size() > 255)
        for (auto e2 = lc.entries.begin(); e2 != lc.entries.end(); ++e2)
          if (std::holds_alternative<std::shared_ptr<const Directory>>(e2->second)) {
            lc.entries.erase(e2);
            break;
          }
      LeafPending p;
      p.waiters.push_back(std::move(self));
      lc.entries.emplace(key, std::move(p));
    }
  }
  if (ready) return self(ready);
  Compression ic = archive->internal_compression;
  read_range(address, at, e.length, [address, at, ic](Answer got) {
    std::expected<std::shared_ptr<const Directory>, std::string> leaf = std::unexpected(std::string());
    if (!got) {
      leaf = std::unexpected(std::move(got.error()));
    } else if (auto raw = decompress(ic, *got); !raw) {
      leaf = std::unexpected(raw.error());
    } else if (auto parsed = parse_directory(*raw); !parsed) {
      leaf = std::unexpected(parsed.error());
    } else {
      leaf = std::make_shared<const Directory>(std::move(*parsed));
    }
    std::vector<Lookup> waiters;
    {
      LeafCache& lc2 = leaves();
      std::lock_guard lock(lc2.mutex);
      auto f = lc2.entries.find(std::pair{address, at});
      if (f != lc2.entries.end()) {
        if (auto* p = std::get_if<LeafPending>(&f->second)) waiters = std::move(p->waiters);
        if (leaf) f->second = *leaf;
        else lc2.entries.erase(f);
      }
    }
    for (auto& w : waiters) w(leaf);
  });
}

std::optional<uint64_t> number(std::string_view s, uint64_t max) {
  auto v = remote::parse_u64(s);
  if (!v || *v > max) return std::nullopt;
  return v;
}

}  // namespace

void read_range(const std::string& address, uint64_t offset, uint64_t length, FetchCompletion completion) {
  if (length == 0) return completion(remote::Bytes{});
  if (length > kMaxRange) return completion(std::unexpected(fmt::format("{} bytes is too large to read from an archive", length)));
  std::string fetch_address = fmt::format("{}#tolvane-range={}-{}", address, offset, saturating_add(offset, length) - 1);
  if (is_local_address(address)) {
    if (auto ok = check_local_path(address); !ok) return completion(std::unexpected(ok.error()));
    return fetch_queue::push("local-file:" + fetch_address, std::move(completion), {}, FetchOrigin::LocalRead);
  }
  submit_fetch(std::move(fetch_address), std::move(completion));
}

void with_archive(const std::string& address, ArchiveCompletion completion) {
  std::expected<SharedArchive, std::string> now_answer = std::unexpected(std::string());
  bool open = false;
  {
    ArchiveCache& c = archives();
    std::lock_guard lock(c.mutex);
    auto it = c.entries.find(address);
    if (it != c.entries.end()) {
      if (auto* p = std::get_if<ArchivePending>(&it->second)) {
        p->waiters.push_back(std::move(completion));
        return;
      }
      if (auto* r = std::get_if<SharedArchive>(&it->second)) {
        now_answer = *r;
      } else {
        auto& f = std::get<ArchiveFailed>(it->second);
        auto t = clock::now();
        if (f.at > t || t - f.at < std::chrono::seconds(60)) now_answer = std::unexpected(f.message);
        else open = true;
      }
    } else {
      open = true;
    }
    if (open) {
      ArchivePending p;
      p.waiters.push_back(std::move(completion));
      c.entries[address] = std::move(p);
    }
  }
  if (open) return start_open(address);
  completion(std::move(now_answer));
}

std::optional<std::expected<SharedArchive, std::string>> archive_if_ready(const std::string& address) {
  {
    ArchiveCache& c = archives();
    std::lock_guard lock(c.mutex);
    auto it = c.entries.find(address);
    if (it != c.entries.end()) {
      if (std::holds_alternative<ArchivePending>(it->second)) return std::nullopt;
      if (auto* r = std::get_if<SharedArchive>(&it->second)) return *r;
      auto& f = std::get<ArchiveFailed>(it->second);
      auto t = clock::now();
      if (f.at > t || t - f.at < std::chrono::seconds(60)) return std::unexpected(f.message);
    }
    c.entries[address] = ArchivePending{};
  }
  start_open(address);
  return std::nullopt;
}

std::expected<SharedArchive, std::string> open_blocking(const std::string& address, std::chrono::milliseconds timeout) {
  auto slot = std::make_shared<std::promise<std::expected<SharedArchive, std::string>>>();
  auto answer = slot->get_future();
  with_archive(address, [slot](std::expected<SharedArchive, std::string> a) { slot->set_value(std::move(a)); });
  if (answer.wait_for(timeout) != std::future_status::ready)
    return std::unexpected(fmt::format("{}: no answer in {} s", address,
                                       std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  return answer.get();
}

std::optional<TileAddress> parse_tile_address(std::string_view address) {
  if (!address.starts_with("pmtiles:")) return std::nullopt;
  std::string_view rest = address.substr(8);
  size_t at = rest.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view tile = rest.substr(0, at);
  TileAddress t;
  t.archive = std::string(rest.substr(at + 1));
  if (t.archive.empty()) return std::nullopt;
  size_t s1 = tile.find('/');
  if (s1 == std::string_view::npos) return std::nullopt;
  size_t s2 = tile.find('/', s1 + 1);
  if (s2 == std::string_view::npos) return std::nullopt;
  size_t s3 = tile.find('/', s2 + 1);
  auto z = number(tile.substr(0, s1), 30);
  auto x = number(tile.substr(s1 + 1, s2 - s1 - 1), UINT32_MAX);
  auto y = number(tile.substr(s2 + 1, s3 == std::string_view::npos ? std::string_view::npos : s3 - s2 - 1), UINT32_MAX);
  if (!z || !x || !y) return std::nullopt;
  t.z = uint8_t(*z);
  t.x = uint32_t(*x);
  t.y = uint32_t(*y);
  return t;
}

void fetch_tile(const std::string& tile_address, FetchCompletion completion) {
  auto t = parse_tile_address(tile_address);
  if (!t) return completion(std::unexpected(fmt::format("{}: not a PMTiles tile address", tile_address)));
  with_archive(t->archive, [t = *t, completion = std::move(completion)](std::expected<SharedArchive, std::string> a) mutable {
    if (!a) return completion(std::unexpected(std::move(a.error())));
    const PmtilesArchive& ar = **a;
    uint64_t side = uint64_t(1) << t.z;
    if (t.z < ar.min_zoom || t.z > ar.max_zoom || t.x >= side || t.y >= side) return completion(remote::Bytes{});
    lookup_tile(t.archive, *a, tile_id(t.z, t.x, t.y), ar.root, 0, std::move(completion));
  });
}

void clear_caches() {
  {
    ArchiveCache& c = archives();
    std::lock_guard lock(c.mutex);
    std::erase_if(c.entries, [](const auto& kv) { return !std::holds_alternative<ArchivePending>(kv.second); });
  }
  LeafCache& lc = leaves();
  std::lock_guard lock(lc.mutex);
  std::erase_if(lc.entries, [](const auto& kv) { return !std::holds_alternative<LeafPending>(kv.second); });
}

void forget_archive(const std::string& address) {
  {
    ArchiveCache& c = archives();
    std::lock_guard lock(c.mutex);
    auto it = c.entries.find(address);
    if (it != c.entries.end() && !std::holds_alternative<ArchivePending>(it->second)) c.entries.erase(it);
  }
  LeafCache& lc = leaves();
  std::lock_guard lock(lc.mutex);
  std::erase_if(lc.entries, [&](const auto& kv) {
    return kv.first.first == address && !std::holds_alternative<LeafPending>(kv.second);
  });
}

std::vector<std::string> vector_layer_names(const nlohmann::json& metadata) {
  std::vector<std::string> names;
  if (!metadata.is_object()) return names;
  auto it = metadata.find("vector_layers");
  if (it == metadata.end() || !it->is_array()) return names;
  for (const auto& layer : *it) {
    if (names.size() >= 256) break;
    if (!layer.is_object()) continue;
    auto id = layer.find("id");
    if (id == layer.end() || !id->is_string()) continue;
    std::string name = id->get<std::string>();
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace tolvane::tiles::pmtiles
