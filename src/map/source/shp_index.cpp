#include "map/source/shp_index.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/formats/shapefile/shp_record.hpp"

namespace tolvane::map::shp_index {
namespace {

namespace fs = std::filesystem;
using data::DataError;

constexpr int kReadOnly = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
constexpr int kReadWrite = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
constexpr const char* kCreate = R"(PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;
            CREATE TABLE records(id INTEGER PRIMARY KEY, offset INTEGER NOT NULL, len INTEGER NOT NULL);
            CREATE VIRTUAL TABLE bounds USING rtree(id, x0, x1, y0, y1);
            CREATE TABLE metadata(signature TEXT, count INTEGER, note TEXT, covered INTEGER, bounds TEXT);)";

DataError sql_error(std::string_view text) { return DataError::message(fmt::format("Shapefile: spatial index: {}", text)); }
DataError sql_error(sqlite3* db) { return sql_error(db ? sqlite3_errmsg(db) : "out of memory"); }

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

struct Db {
  sqlite3* db = nullptr;
  ~Db() {
    if (db) sqlite3_close_v2(db);
  }
  sqlite3* release() {
    sqlite3* d = db;
    db = nullptr;
    return d;
  }
};

struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() {
    if (s) sqlite3_finalize(s);
  }
};

std::expected<void, DataError> open_connection(const fs::path& path, int flags, Db& out) {
  int rc = sqlite3_open_v2(path.c_str(), &out.db, flags, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sql_error(out.db));
  rc = sqlite3_exec(out.db, "PRAGMA trusted_schema=OFF; PRAGMA cache_size=-8192; PRAGMA mmap_size=0; PRAGMA temp_store=FILE;",
                    nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sql_error(out.db));
  return {};
}

struct Walked {
  uint64_t count = 0;
  std::string note;
};

using RecordFn = std::function<std::expected<bool, DataError>(uint32_t n, uint32_t offset, uint32_t len,
                                                              const data::shapefile::RecordBox& box)>;

// The record walk: headers and the first content bytes of each record,
// read through a 1 MiB window that moves forward over the file.
std::expected<Walked, DataError> walk(const fs::path& shp, uint64_t size, const RecordFn& fn) {
  int fd = ::open(shp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(DataError::from_io(data::IoError::from_os(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::vector<char> window(1 << 20);
  uint64_t window_at = 0, window_len = 0;
  // The bytes at [p, p + n), n <= 44; false when they can't be read.
  auto bytes_at = [&](uint64_t p, size_t n) -> const char* {
    if (p >= window_at && p + n <= window_at + window_len) return window.data() + (p - window_at);
    window_at = p;
    window_len = 0;
    while (window_len < window.size()) {
      ssize_t r = ::pread(fd, window.data() + window_len, window.size() - window_len, static_cast<off_t>(p + window_len));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      window_len += static_cast<uint64_t>(r);
    }
    return window_len >= n ? window.data() : nullptr;
  };
  if (size < 100) return Walked{};
  Walked w;
  uint64_t p = 100;
  while (p + 8 <= size) {
    size_t r = static_cast<size_t>(std::min<uint64_t>(44, size - p));
    const char* head = bytes_at(p, r);
    if (!head) break;
    int32_t words = data::shapefile::read_i32_be(std::string_view(head, r), 4);
    uint64_t len = words < 0 ? UINT64_MAX / 4 : static_cast<uint64_t>(words) * 2;
    if (len < 4 || p + 8 + len > size) {
      w.note = fmt::format("the .shp ends partway through record {}; the rest are left out", w.count + 1);
      break;
    }
    auto box = data::shapefile::shp_record::bounds(std::string_view(head + 8, std::min<size_t>(len, r - 8)));
    auto go = fn(static_cast<uint32_t>(w.count), static_cast<uint32_t>(p + 8), static_cast<uint32_t>(len), box);
    if (!go) return std::unexpected(go.error());
    ++w.count;
    if (!*go) break;
    p += 8 + len;
  }
  return w;
}

bool meets(const data::shapefile::RecordBox& b, const std::array<float, 4>& f) {
  return b.xmin <= f[2] && b.xmax >= f[0] && b.ymin <= f[3] && b.ymax >= f[1];
}

std::expected<QueryResult, DataError> scan_query(const ShpIndex& index, const Filter& filter, uint64_t limit,
                                                 const Visitor& visit) {
  auto accepts = [&](const data::shapefile::RecordBox& b) { return !filter.box || (!b.is_nan() && meets(b, *filter.box)); };
  uint64_t total = 0;
  auto counted = walk(index.shp_, index.shp_size_, [&](uint32_t, uint32_t, uint32_t, const auto& b) -> std::expected<bool, DataError> {
    if (accepts(b)) ++total;
    return true;
  });
  if (!counted) return std::unexpected(counted.error());
  QueryResult out{total, false};
  if (limit == 0) return out;
  uint64_t step = std::max<uint64_t>(1, (total + limit - 1) / limit);
  uint64_t number = 0, visited = 0;
  auto walked = walk(index.shp_, index.shp_size_, [&](uint32_t id, uint32_t o, uint32_t l, const auto& b) -> std::expected<bool, DataError> {
    if (!accepts(b)) return true;
    if (number++ % step != 0) return true;
    auto v = visit(id, o, l);
    if (!v) return std::unexpected(v.error());
    return ++visited < limit;
  });
  if (!walked) return std::unexpected(walked.error());
  out.complete = step == 1;
  return out;
}

std::expected<QueryResult, DataError> indexed_query(sqlite3* db, const Indexed& ix, const Filter& filter,
                                                    uint64_t limit, const Visitor& visit) {
  bool use_tree = false;
  if (filter.box) {
    const auto& f = *filter.box;
    bool holds_all = ix.bounds && f[0] <= ix.bounds->min_x && f[1] <= ix.bounds->min_y &&
                     ix.bounds->max_x <= f[2] && ix.bounds->max_y <= f[3];
    use_tree = !(ix.count == ix.covered && holds_all);
  }
  const std::string tree = "bounds CROSS JOIN records USING(id) WHERE x0<=?1 AND x1>=?2 AND y0<=?3 AND y1>=?4";
  auto bind_box = [&](sqlite3_stmt* s) {
    const auto& f = *filter.box;
    sqlite3_bind_double(s, 1, f[2]);
    sqlite3_bind_double(s, 2, f[0]);
    sqlite3_bind_double(s, 3, f[3]);
    sqlite3_bind_double(s, 4, f[1]);
  };
  uint64_t total = ix.count;
  if (use_tree) {
    Stmt c;
    if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + tree).c_str(), -1, &c.s, nullptr) != SQLITE_OK)
      return std::unexpected(sql_error(db));
    bind_box(c.s);
    if (sqlite3_step(c.s) != SQLITE_ROW) return std::unexpected(sql_error(db));
    total = static_cast<uint64_t>(sqlite3_column_int64(c.s, 0));
  }
  QueryResult out{total, false};
  if (limit == 0) return out;
  const uint64_t step = std::max<uint64_t>(1, (total + limit - 1) / limit);
  auto place = [](sqlite3_stmt* s, int first) {
    return std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(sqlite3_column_int64(s, first)),
                                         static_cast<uint32_t>(sqlite3_column_int64(s, first + 1)));
  };
  uint64_t visited = 0;
  if (use_tree || step < 16) {
    Stmt q;
    std::string sql = use_tree ? "SELECT id, offset, len FROM " + tree + " ORDER BY id"
                               : fmt::format("SELECT id, offset, len FROM records WHERE id % {}=0 ORDER BY id LIMIT {}",
                                             step, limit);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q.s, nullptr) != SQLITE_OK) return std::unexpected(sql_error(db));
    if (use_tree) bind_box(q.s);
    uint64_t number = 0;
    int rc;
    while (visited < limit && (rc = sqlite3_step(q.s)) == SQLITE_ROW) {
      if (use_tree && number++ % step != 0) continue;
      auto [o, l] = place(q.s, 1);
      auto v = visit(static_cast<uint32_t>(sqlite3_column_int64(q.s, 0)), o, l);
      if (!v) return std::unexpected(v.error());
      ++visited;
    }
    if (visited < limit && rc != SQLITE_DONE) return std::unexpected(sql_error(db));
  } else {
    Stmt q;
    if (sqlite3_prepare_v2(db, "SELECT offset, len FROM records WHERE id=?1", -1, &q.s, nullptr) != SQLITE_OK)
      return std::unexpected(sql_error(db));
    const uint64_t rounds = (total + step - 1) / step;
    for (uint64_t k = 0; k < limit && k < rounds; ++k) {
      sqlite3_reset(q.s);
      sqlite3_bind_int64(q.s, 1, static_cast<sqlite3_int64>(k * step));
      if (sqlite3_step(q.s) != SQLITE_ROW) return std::unexpected(sql_error(fmt::format("record {} is missing", k * step)));
      auto [o, l] = place(q.s, 0);
      auto v = visit(static_cast<uint32_t>(k * step), o, l);
      if (!v) return std::unexpected(v.error());
    }
  }
  out.complete = step == 1;
  return out;
}

std::string bounds_json(const std::optional<std::array<float, 4>>& b) {
  if (!b) return "null";
  return fmt::format("[{},{},{},{}]", (*b)[0], (*b)[1], (*b)[2], (*b)[3]);
}

// The stored bounds: none for null, a box for four numbers, an error otherwise.
std::optional<std::optional<geom::Extent>> parse_bounds(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  if (j.is_null()) return std::optional<geom::Extent>{};
  if (!j.is_array() || j.size() != 4) return std::nullopt;
  for (const auto& v : j)
    if (!v.is_number()) return std::nullopt;
  return std::optional<geom::Extent>(
      geom::Extent{j[0].get<double>(), j[1].get<double>(), j[2].get<double>(), j[3].get<double>()});
}

// The metadata of a cached index, when every check holds.
std::optional<Indexed> reuse(disk_cache::CacheLease lease, const std::string& signature, std::string& note) {
  Db db;
  if (!open_connection(lease.index_path(), kReadOnly, db)) return std::nullopt;
  Stmt m;
  if (sqlite3_prepare_v2(db.db, "SELECT signature, count, note, covered, bounds FROM metadata", -1, &m.s, nullptr) !=
          SQLITE_OK ||
      sqlite3_step(m.s) != SQLITE_ROW)
    return std::nullopt;
  for (int c : {0, 2, 4})
    if (sqlite3_column_type(m.s, c) != SQLITE_TEXT) return std::nullopt;
  for (int c : {1, 3})
    if (sqlite3_column_type(m.s, c) != SQLITE_INTEGER) return std::nullopt;
  const sqlite3_int64 count = sqlite3_column_int64(m.s, 1), covered = sqlite3_column_int64(m.s, 3);
  if (count < 0 || count > UINT32_MAX || covered < 0 || covered > count) return std::nullopt;
  std::string stored(reinterpret_cast<const char*>(sqlite3_column_text(m.s, 0)));
  if (stored != signature) return std::nullopt;
  auto bounds = parse_bounds(reinterpret_cast<const char*>(sqlite3_column_text(m.s, 4)));
  if (!bounds) return std::nullopt;
  note = reinterpret_cast<const char*>(sqlite3_column_text(m.s, 2));
  for (const char* probe : {"SELECT id, offset, len FROM records LIMIT 0", "SELECT id FROM bounds LIMIT 0"}) {
    Stmt s;
    if (sqlite3_prepare_v2(db.db, probe, -1, &s.s, nullptr) != SQLITE_OK) return std::nullopt;
  }
  sqlite3_finalize(m.s);
  m.s = nullptr;
  Indexed ix;
  ix.lease = std::move(lease);
  ix.db = db.release();
  ix.count = static_cast<uint64_t>(count);
  ix.covered = static_cast<uint64_t>(covered);
  ix.bounds = *bounds;
  return ix;
}

std::expected<Indexed, DataError> build_into(disk_cache::CacheLease lease, const fs::path& shp, uint64_t size,
                                             const std::string& signature, std::string& note) {
  Db db;
  if (auto o = open_connection(lease.index_path(), kReadWrite, db); !o) return std::unexpected(o.error());
  if (sqlite3_exec(db.db, kCreate, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(sql_error(db.db));
  if (sqlite3_exec(db.db, "BEGIN DEFERRED", nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(sql_error(db.db));
  auto fail = [&](DataError e) {
    sqlite3_exec(db.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::unexpected(std::move(e));
  };
  Stmt rec, box;
  if (sqlite3_prepare_v2(db.db, "INSERT INTO records VALUES(?1,?2,?3)", -1, &rec.s, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db.db, "INSERT INTO bounds VALUES(?1,?2,?3,?4,?5)", -1, &box.s, nullptr) != SQLITE_OK)
    return fail(sql_error(db.db));
  uint64_t covered = 0;
  std::optional<std::array<float, 4>> uni;
  auto walked = walk(shp, size, [&](uint32_t n, uint32_t o, uint32_t l, const data::shapefile::RecordBox& b)
                                    -> std::expected<bool, DataError> {
    sqlite3_reset(rec.s);
    sqlite3_bind_int64(rec.s, 1, n);
    sqlite3_bind_int64(rec.s, 2, o);
    sqlite3_bind_int64(rec.s, 3, l);
    if (sqlite3_step(rec.s) != SQLITE_DONE) return std::unexpected(sql_error(db.db));
    if (std::isfinite(b.xmin) && std::isfinite(b.ymin) && std::isfinite(b.xmax) && std::isfinite(b.ymax) &&
        b.xmin <= b.xmax && b.ymin <= b.ymax) {
      sqlite3_reset(box.s);
      sqlite3_bind_int64(box.s, 1, n);
      sqlite3_bind_double(box.s, 2, b.xmin);
      sqlite3_bind_double(box.s, 3, b.xmax);
      sqlite3_bind_double(box.s, 4, b.ymin);
      sqlite3_bind_double(box.s, 5, b.ymax);
      if (sqlite3_step(box.s) != SQLITE_DONE) return std::unexpected(sql_error(db.db));
      ++covered;
      if (!uni)
        uni = std::array<float, 4>{b.xmin, b.ymin, b.xmax, b.ymax};
      else
        *uni = {std::min((*uni)[0], b.xmin), std::min((*uni)[1], b.ymin), std::max((*uni)[2], b.xmax),
                std::max((*uni)[3], b.ymax)};
    }
    return true;
  });
  if (!walked) return fail(walked.error());
  auto again = identity_of(shp);
  if (!again || again->signature != signature)
    return fail(DataError::message("Shapefile: the .shp changed while its spatial index was being built"));
  Stmt meta;
  if (sqlite3_prepare_v2(db.db, "INSERT INTO metadata VALUES(?1,?2,?3,?4,?5)", -1, &meta.s, nullptr) != SQLITE_OK)
    return fail(sql_error(db.db));
  const std::string bj = bounds_json(uni);
  sqlite3_bind_text(meta.s, 1, signature.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(meta.s, 2, static_cast<sqlite3_int64>(walked->count));
  sqlite3_bind_text(meta.s, 3, walked->note.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(meta.s, 4, static_cast<sqlite3_int64>(covered));
  sqlite3_bind_text(meta.s, 5, bj.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(meta.s) != SQLITE_DONE) return fail(sql_error(db.db));
  sqlite3_finalize(meta.s), meta.s = nullptr;
  sqlite3_finalize(rec.s), rec.s = nullptr;
  sqlite3_finalize(box.s), box.s = nullptr;
  if (sqlite3_exec(db.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sql_error(db.db));
  sqlite3_close_v2(db.release());
  if (auto c = lease.commit(); !c) return std::unexpected(DataError::message("Shapefile: spatial index: " + c.error().text));
  Db ro;
  if (auto o = open_connection(lease.index_path(), kReadOnly, ro); !o) return std::unexpected(o.error());
  note = walked->note;
  Indexed ix;
  ix.lease = std::move(lease);
  ix.db = ro.release();
  ix.count = walked->count;
  ix.covered = covered;
  if (uni) ix.bounds = geom::Extent{(*uni)[0], (*uni)[1], (*uni)[2], (*uni)[3]};
  return ix;
}

}  // namespace

ShpIndex::~ShpIndex() {
  if (indexed_ && indexed_->db) sqlite3_close_v2(indexed_->db);
}
ShpIndex::ShpIndex(ShpIndex&& o) noexcept
    : indexed_(std::move(o.indexed_)), scanned_(std::move(o.scanned_)), shp_(std::move(o.shp_)), shp_size_(o.shp_size_) {
  o.indexed_.reset();
}
ShpIndex& ShpIndex::operator=(ShpIndex&& o) noexcept {
  if (this != &o) {
    if (indexed_ && indexed_->db) sqlite3_close_v2(indexed_->db);
    indexed_ = std::move(o.indexed_);
    o.indexed_.reset();
    scanned_ = std::move(o.scanned_);
    shp_ = std::move(o.shp_);
    shp_size_ = o.shp_size_;
  }
  return *this;
}

std::expected<Identity, DataError> identity_of(const fs::path& shp) {
  std::error_code ec;
  fs::path canonical = fs::canonical(shp, ec);
  if (ec) return std::unexpected(DataError::from_io(data::IoError{ec, {}, false}));
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0) return std::unexpected(DataError::from_io(data::IoError::from_os(errno)));
  unsigned __int128 ns = 0;
  if (st.st_mtim.tv_sec >= 0)
    ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
  std::string ns_text;
  do {
    ns_text.insert(ns_text.begin(), static_cast<char>('0' + static_cast<int>(ns % 10)));
    ns /= 10;
  } while (ns);
  std::string name = "shp-index-v2:" + canonical.string();
  Identity id;
  id.signature = fmt::format("{}:({}, {})", name, static_cast<uint64_t>(st.st_size), ns_text);
  id.key = fmt::format("{:016x}-{:016x}", fnv1a(name), fnv1a(id.signature));
  return id;
}

std::expected<ShpIndex, DataError> build(const fs::path& shp, uint64_t size, std::vector<std::string>& notes) {
  ShpIndex out;
  out.shp_ = shp;
  out.shp_size_ = size;
  auto scan_fallback = [&](const DataError& why) -> std::expected<ShpIndex, DataError> {
    auto walked = walk(shp, size, [](uint32_t, uint32_t, uint32_t, const auto&) -> std::expected<bool, DataError> {
      return true;
    });
    if (!walked) return std::unexpected(walked.error());
    notes.push_back(fmt::format("spatial index unavailable ({}); reading the .shp by scanning record headers", why.fmt()));
    if (!walked->note.empty()) notes.push_back(walked->note);
    out.scanned_ = Scanned{shp, size, walked->count};
    return std::move(out);
  };
  auto id = identity_of(shp);
  if (!id) return scan_fallback(id.error());
  fs::path folder = disk_cache::cache_folder();
  const uint64_t budget = disk_cache::cache_budget();
  auto hit = disk_cache::open_cached(folder, id->key, budget);
  if (!hit) {
    folder = disk_cache::fallback_folder();
    hit = disk_cache::open_cached(folder, id->key, budget);
  }
  std::string note;
  if (hit && *hit) {
    if (auto ix = reuse(std::move(**hit), id->signature, note)) {
      if (!note.empty()) notes.push_back(note);
      out.indexed_ = std::move(*ix);
      return out;
    }
  }
  auto lease = disk_cache::acquire_build(folder, id->key, budget);
  if (!lease && folder != disk_cache::fallback_folder()) {
    folder = disk_cache::fallback_folder();
    lease = disk_cache::acquire_build(folder, id->key, budget);
  }
  if (!lease) return scan_fallback(DataError::message("Shapefile: spatial index: " + lease.error().text));
  auto built = build_into(std::move(*lease), shp, size, id->signature, note);
  if (!built) return scan_fallback(built.error());
  if (!note.empty()) notes.push_back(note);
  out.indexed_ = std::move(*built);
  return out;
}

std::expected<QueryResult, DataError> read_box_records(const ShpIndex& index, const Filter& filter, uint64_t limit,
                                                       const Visitor& visit) {
  if (!index.indexed_) return scan_query(index, filter, limit, visit);
  std::lock_guard lock(*index.indexed_->mutex);
  return indexed_query(index.indexed_->db, *index.indexed_, filter, limit, visit);
}

std::expected<QueryResult, DataError> read_chunk_records(const ShpIndex& index, const Filter& filter,
                                                         const Visitor& visit) {
  if (!index.indexed_) return scan_query(index, filter, UINT32_MAX, visit);
  Db db;
  if (auto o = open_connection(index.indexed_->lease.index_path(), kReadOnly, db); !o) return std::unexpected(o.error());
  return indexed_query(db.db, *index.indexed_, filter, UINT32_MAX, visit);
}

}  // namespace tolvane::map::shp_index
