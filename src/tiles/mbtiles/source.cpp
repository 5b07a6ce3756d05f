#include "tiles/mbtiles/source.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <variant>

#include "data/text.hpp"
#include "data/utf8.hpp"
#include "tiles/cache/clock.hpp"
#include "tiles/remote/markers.hpp"

namespace tolvane::tiles::mbtiles {
namespace {

struct Failed {
  std::string message;
  clock::Instant at;
};

struct ArchiveCache {
  std::mutex mutex;
  std::map<std::string, std::variant<SharedInfo, Failed>> entries;
};
ArchiveCache& archives() {
  static ArchiveCache* c = new ArchiveCache;
  return *c;
}

struct Uploads {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::shared_ptr<const Upload>>> list;
};
Uploads& uploads() {
  static Uploads* u = new Uploads;
  return *u;
}

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto d = data::utf8::decode(s, i);
    if (is_control(d.cp)) return true;
    i += d.len;
  }
  return false;
}

std::string_view path_of(std::string_view address) {
  return address.starts_with("file://") ? address.substr(7) : address;
}

}  // namespace

std::expected<void, std::string> check_path(std::string_view address) {
  if (address.starts_with("upload:")) {
    std::string_view name = address.substr(7);
    if (name.empty() || name.size() > 512 || has_control(name))
      return std::unexpected(std::string("an uploaded MBTiles file needs a name"));
    return {};
  }
  bool had_scheme = address.starts_with("file://");
  std::string_view p = path_of(address);
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  bool full = had_scheme ? p.starts_with('/') : (p.starts_with('/') || (p.size() >= 2 && letter(p[0]) && p[1] == ':'));
  if (p.starts_with("\\\\") || p.starts_with("//") || !full || has_control(p) || p.size() > 4096)
    return std::unexpected(fmt::format("'{}': an MBTiles file is given by its full path on this computer", p));
  if (p.size() < 8 || data::text::ascii_lower(p.substr(p.size() - 8)) != ".mbtiles")
    return std::unexpected(fmt::format("'{}' isn't an .mbtiles file", p));
  return {};
}

std::expected<SharedInfo, std::string> open_source(const std::string& address) {
  if (auto ok = check_path(address); !ok) return std::unexpected(ok.error());
  if (address.starts_with("upload:")) {
    auto up = find_upload(address);
    if (!up) return std::unexpected(fmt::format("{}: add the MBTiles file again (uploads aren't kept)", address.substr(7)));
    return std::make_shared<const Info>(up->info);
  }
  ArchiveCache& c = archives();
  {
    std::lock_guard lock(c.mutex);
    auto it = c.entries.find(address);
    if (it != c.entries.end()) {
      if (auto* s = std::get_if<SharedInfo>(&it->second)) return *s;
      auto& f = std::get<Failed>(it->second);
      auto now = clock::now();
      if (f.at > now || now - f.at < std::chrono::seconds(60)) return std::unexpected(f.message);
    }
  }
  auto opened = data::mbtiles::open_local(std::string(path_of(address)));
  std::lock_guard lock(c.mutex);
  if (c.entries.size() >= kMaxArchives) c.entries.clear();
  if (!opened) {
    c.entries[address] = Failed{opened.error(), clock::now()};
    return std::unexpected(opened.error());
  }
  auto info = std::make_shared<const Info>(std::move(*opened));
  c.entries[address] = info;
  return info;
}

std::expected<std::string, std::string> add_upload(std::string_view name, std::span<const uint8_t> bytes) {
  auto opened = data::mbtiles::open_bytes(bytes);
  if (!opened) return std::unexpected(fmt::format("{}: {}", name, opened.error()));
  std::string clean;
  size_t chars = 0;
  for (size_t i = 0; i < name.size() && chars < 512;) {
    auto d = data::utf8::decode(name, i);
    if (!is_control(d.cp)) {
      clean.append(name.substr(i, d.len));
      ++chars;
    }
    i += d.len;
  }
  std::string address = "upload:" + clean;
  if (auto ok = check_path(address); !ok) return std::unexpected(ok.error());
  auto up = std::make_shared<Upload>();
  up->info = std::move(opened->info);
  up->tiles = std::move(opened->tiles);
  Uploads& u = uploads();
  std::lock_guard lock(u.mutex);
  std::erase_if(u.list, [&](const auto& e) { return e.first == address; });
  if (u.list.size() >= kMaxUploads) u.list.erase(u.list.begin());
  u.list.emplace_back(address, std::move(up));
  return address;
}

std::shared_ptr<const Upload> find_upload(std::string_view address) {
  Uploads& u = uploads();
  std::lock_guard lock(u.mutex);
  for (const auto& e : u.list)
    if (e.first == address) return e.second;
  return nullptr;
}

std::optional<TileAddress> parse_tile_address(std::string_view address) {
  if (!address.starts_with("mbtiles:")) return std::nullopt;
  std::string_view rest = address.substr(8);
  size_t at = rest.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view tile = rest.substr(0, at);
  TileAddress t;
  t.path = std::string(rest.substr(at + 1));
  if (t.path.empty()) return std::nullopt;
  size_t s1 = tile.find('/');
  size_t s2 = s1 == std::string_view::npos ? s1 : tile.find('/', s1 + 1);
  if (s2 == std::string_view::npos || tile.find('/', s2 + 1) != std::string_view::npos) return std::nullopt;
  auto z = remote::parse_u64(tile.substr(0, s1));
  auto x = remote::parse_u64(tile.substr(s1 + 1, s2 - s1 - 1));
  auto y = remote::parse_u64(tile.substr(s2 + 1));
  if (!z || *z > 30 || !x || *x > UINT32_MAX || !y || *y > UINT32_MAX) return std::nullopt;
  t.z = uint8_t(*z);
  t.x = uint32_t(*x);
  t.y = uint32_t(*y);
  return t;
}

void fetch_tile(const std::string& address, FetchCompletion completion) {
  auto t = parse_tile_address(address);
  if (!t) return completion(std::unexpected(fmt::format("{}: not an MBTiles tile address", address)));
  if (auto ok = check_path(t->path); !ok) return completion(std::unexpected(ok.error()));
  if (!t->path.starts_with("upload:"))
    return fetch_queue::push(address, std::move(completion), {}, FetchOrigin::LocalRead);
  auto up = find_upload(t->path);
  if (!up) return completion(std::unexpected(fmt::format("{}: no such upload", t->path)));
  auto it = up->tiles.find({t->z, t->x, t->y});
  if (it == up->tiles.end() || !it->second) return completion(remote::Bytes{});
  completion(remote::Bytes(*it->second));
}

std::expected<std::vector<uint8_t>, std::string> read_local_tile(std::string_view address) {
  auto t = parse_tile_address(address);
  if (!t) return std::unexpected(fmt::format("{}: not an MBTiles tile address", address));
  if (auto ok = check_path(t->path); !ok) return std::unexpected(ok.error());
  if (t->path.starts_with("upload:")) return std::unexpected(fmt::format("{}: no such upload", t->path));
  auto got = data::mbtiles::read_tile(std::string(path_of(t->path)), t->z, t->x, t->y);
  if (!got) return std::unexpected(got.error());
  if (!*got) return std::vector<uint8_t>{};
  return std::move(**got);
}

void clear_cache() {
  {
    ArchiveCache& c = archives();
    std::lock_guard lock(c.mutex);
    c.entries.clear();
  }
  data::mbtiles::clear_connections();
}

}  // namespace tolvane::tiles::mbtiles
