// MBTiles on disk, read through SQLite on pooled read-only connections. The
// pool's lock is held only while its map is looked at or changed; no SQL
// runs under it. A clear bumps the generation, so connections that were out
// at the time are closed when they come back instead of being reused.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "data/formats/mbtiles/mbtiles.hpp"
#include "data/formats/sqlite/connection.hpp"
#include "data/text.hpp"

namespace tolvane::data::mbtiles {
namespace {

constexpr size_t kIdlePerFile = 4;
constexpr size_t kFiles = 16;

struct Pool {
  std::mutex mutex;
  std::unordered_map<std::string, std::vector<sqlite::Connection>> idle;
  std::atomic<uint64_t> generation{0};
};

Pool& pool() {
  static Pool* p = new Pool();  // lives to the end of the process
  return *p;
}

std::expected<sqlite::Connection, std::string> connect(const std::string& path) {
  auto c = sqlite::open(path, sqlite::kOpenReadOnly | sqlite::kOpenNoMutex);
  if (!c) return std::unexpected(fmt::format("{}: {}", path, c.error().text));
  sqlite::db_config(*c, sqlite::kConfigTrustedSchema, 0);
  sqlite::db_config(*c, sqlite::kConfigDefensive, 1);
  (void)sqlite::exec_batch(*c, "PRAGMA cache_size = -16384; PRAGMA query_only = ON;");
  return std::move(*c);
}

// A connection taken for one operation and handed back when it ends.
class Lease {
 public:
  static std::expected<Lease, std::string> take(const std::string& path) {
    Lease l;
    l.path_ = path;
    l.generation_ = pool().generation.load();
    {
      std::lock_guard lock(pool().mutex);
      auto it = pool().idle.find(path);
      if (it != pool().idle.end() && !it->second.empty()) {
        l.conn_ = std::move(it->second.back());
        it->second.pop_back();
      }
    }
    if (!l.conn_) {
      auto c = connect(path);
      if (!c) return std::unexpected(c.error());
      l.conn_ = std::move(*c);
    }
    return l;
  }
  Lease() = default;
  Lease(Lease&&) = default;
  Lease& operator=(Lease&&) = default;
  ~Lease() {
    if (!conn_) return;
    sqlite::Connection closing;
    {
      std::lock_guard lock(pool().mutex);
      auto& idle = pool().idle;
      if (pool().generation.load() != generation_) {
        closing = std::move(conn_);
      } else {
        if (idle.size() >= kFiles && !idle.count(path_)) {
          // Emptied outside the lock below: move the connections out first.
          for (auto& [_, list] : idle)
            for (auto& c : list) retired_.push_back(std::move(c));
          idle.clear();
        }
        auto& list = idle[path_];
        if (list.size() >= kIdlePerFile)
          closing = std::move(conn_);
        else
          list.push_back(std::move(conn_));
      }
    }
    retired_.clear();
  }
  const sqlite::Connection& conn() const { return conn_; }

 private:
  std::string path_;
  uint64_t generation_ = 0;
  sqlite::Connection conn_;
  std::vector<sqlite::Connection> retired_;
};

bool finite_number(std::string_view v) {
  auto n = text::parse_number(text::trim(v));
  return n && std::isfinite(*n);
}

}  // namespace

void clear_connections() {
  std::unordered_map<std::string, std::vector<sqlite::Connection>> closing;
  {
    std::lock_guard lock(pool().mutex);
    closing.swap(pool().idle);
    pool().generation.fetch_add(1);
  }
}

size_t pooled_connections() {
  std::lock_guard lock(pool().mutex);
  size_t n = 0;
  for (const auto& [_, l] : pool().idle) n += l.size();
  return n;
}

size_t pooled_files() {
  std::lock_guard lock(pool().mutex);
  return pool().idle.size();
}

std::expected<MbtilesInfo, std::string> open_local(const std::string& path) {
  auto lease = Lease::take(path);
  if (!lease) return std::unexpected(lease.error());
  const sqlite::Connection& c = lease->conn();
  Pairs pairs;
  if (auto st = sqlite::prepare(c, "SELECT name, value FROM metadata LIMIT 1000")) {
    for (;;) {
      auto r = st->step();
      if (!r || !*r) break;
      auto n = st->get_text(0);
      auto v = st->get_text(1);
      if (n && v) pairs.emplace_back(std::move(*n), std::move(*v));
    }
  }
  auto unreadable = [&](const std::string& e) { return fmt::format("{}: not a readable MBTiles file ({})", path, e); };
  if (auto st = sqlite::prepare(c, "SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles LIMIT 0"); !st)
    return std::unexpected(unreadable(st.error().text));
  std::optional<std::pair<uint8_t, uint8_t>> zooms;
  auto first_value = [&](std::string_view name) -> const std::string* {
    for (const auto& [k, v] : pairs)
      if (text::iequals_ascii(k, name)) return &v;
    return nullptr;
  };
  const std::string* mn = first_value("minzoom");
  const std::string* mx = mn && finite_number(*mn) ? first_value("maxzoom") : nullptr;
  if (!(mn && finite_number(*mn) && mx && finite_number(*mx))) {
    auto st = sqlite::prepare(c, "SELECT min(zoom_level), max(zoom_level) FROM tiles");
    if (!st) return std::unexpected(unreadable(st.error().text));
    if (auto r = sqlite::step_row(*st); !r) return std::unexpected(unreadable(r.error().text));
    auto a = st->get_opt_int(0);
    auto b = st->get_opt_int(1);
    if (!a) return std::unexpected(unreadable(a.error().text));
    if (!b) return std::unexpected(unreadable(b.error().text));
    if (*a && *b)
      zooms = std::pair{static_cast<uint8_t>(std::clamp<int64_t>(**a, 0, 24)),
                        static_cast<uint8_t>(std::clamp<int64_t>(**b, 0, 24))};
  }
  std::optional<std::vector<uint8_t>> probe;
  const std::string* format = first_value("format");
  if (!format || tile_format_from_name(*format) == TileFormat::Unknown) {
    auto st = sqlite::prepare(c, "SELECT substr(tile_data, 1, 16) FROM tiles LIMIT 1");
    if (!st) return std::unexpected(unreadable(st.error().text));
    auto r = st->step();
    if (!r) return std::unexpected(unreadable(r.error().text));
    if (*r) {
      auto raw = st->get_raw(0);
      if (!raw) return std::unexpected(unreadable(raw.error().text));
      if (raw->type != sqlite::RawValue::Type::Blob)
        return std::unexpected(unreadable("invalid column type at index: 0, name: substr(tile_data, 1, 16)"));
      probe = std::vector<uint8_t>(raw->bytes.begin(), raw->bytes.end());
    }
  }
  return read_metadata(pairs, zooms, probe ? std::optional<std::span<const uint8_t>>(*probe) : std::nullopt);
}

std::expected<std::optional<std::vector<uint8_t>>, std::string> read_tile(const std::string& path, uint8_t zoom,
                                                                          uint32_t x, uint32_t y) {
  using Out = std::optional<std::vector<uint8_t>>;
  if (zoom > 63) return Out{};
  const uint64_t last = (uint64_t{1} << zoom) - 1;
  if (y > last) return Out{};
  const uint64_t row = last - y;
  if (row > 0xFFFFFFFFull) return Out{};
  auto lease = Lease::take(path);
  if (!lease) return std::unexpected(lease.error());
  auto fail = [&](const std::string& e) { return fmt::format("{}: {}", path, e); };
  auto st = sqlite::prepare(lease->conn(),
                            "SELECT length(tile_data), CASE WHEN length(tile_data) <= ?4 THEN tile_data END FROM tiles\n"
                            "                     WHERE zoom_level = ?1 AND tile_column = ?2 AND tile_row = ?3");
  if (!st) return std::unexpected(fail(st.error().text));
  const sqlite::SqlValue p[] = {int64_t{zoom}, int64_t{x}, static_cast<int64_t>(row), kMaxTileBytes};
  if (auto b = st->bind_all(p); !b) return std::unexpected(fail(b.error().text));
  auto r = st->step();
  if (!r) return std::unexpected(fail(r.error().text));
  if (!*r) return Out{};
  auto len = st->get_int(0);
  if (!len) return std::unexpected(fail(len.error().text));
  if (*len > kMaxTileBytes) return std::unexpected(fmt::format("a tile of {} bytes is too large", *len));
  auto data = st->get_raw(1);
  if (!data) return std::unexpected(fail(data.error().text));
  if (data->type != sqlite::RawValue::Type::Blob)
    return std::unexpected(fail("invalid column type at index: 1, a tile that is not a blob"));
  return Out{std::vector<uint8_t>(data->bytes.begin(), data->bytes.end())};
}

}  // namespace tolvane::data::mbtiles
