// The save's view of what the file's own triggers do: the geometry functions
// the GeoPackage R-tree triggers call, the observer of every feature row
// written, and envelopes, R-tree entries and extents from stored geometry.
#include <sqlite3.h>

#include <algorithm>

#include <fmt/format.h>

#include "data/formats/gpkg/edit.hpp"
#include "data/formats/gpkg/encoding.hpp"
#include "data/geometry/wkb.hpp"

namespace tolvane::data::gpkg_edit {
namespace {

using sqlite::quote_identifier;

sqlite::RawValue raw_arg(sqlite3_value* v) {
  sqlite::RawValue r;
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      r.type = sqlite::RawValue::Type::Integer;
      r.i = sqlite3_value_int64(v);
      break;
    case SQLITE_FLOAT:
      r.type = sqlite::RawValue::Type::Real;
      r.d = sqlite3_value_double(v);
      break;
    case SQLITE_TEXT:
      r.type = sqlite::RawValue::Type::Text;
      r.bytes = {sqlite3_value_text(v), static_cast<size_t>(sqlite3_value_bytes(v))};
      break;
    case SQLITE_BLOB: {
      r.type = sqlite::RawValue::Type::Blob;
      const auto* p = static_cast<const uint8_t*>(sqlite3_value_blob(v));
      size_t n = static_cast<size_t>(sqlite3_value_bytes(v));
      r.bytes = {p, p ? n : 0};
      break;
    }
    default:
      break;
  }
  return r;
}

void st_is_empty(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto v = raw_arg(argv[0]);
  if (v.type != sqlite::RawValue::Type::Blob) return sqlite3_result_null(ctx);
  sqlite3_result_int(ctx, gpkg::blob_flagged_empty(v.bytes) ? 1 : 0);
}

template <int Which>
void st_bound(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto box = blob_envelope(raw_arg(argv[0]));
  if (!box) return sqlite3_result_null(ctx);
  const double v[4] = {box->min_x, box->max_x, box->min_y, box->max_y};
  sqlite3_result_double(ctx, v[Which]);
}

void feature_write(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto& obs = **static_cast<std::shared_ptr<GpkgWriteObserver>*>(sqlite3_user_data(ctx));
  if (!obs.active.load()) {
    sqlite3_result_error(ctx, "metadata or spatial-index triggers cannot change feature rows after the saved snapshot",
                         -1);
    return;
  }
  obs.writes.fetch_add(1);
  int64_t keys[2];
  bool has[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    int t = sqlite3_value_type(argv[i]);
    if (t == SQLITE_NULL) continue;
    if (t != SQLITE_INTEGER) {
      sqlite3_result_error(ctx, fmt::format("Invalid parameter type at index {}", i).c_str(), -1);
      return;
    }
    keys[i] = sqlite3_value_int64(argv[i]);
    has[i] = true;
  }
  std::lock_guard lock(obs.mutex);
  for (int i = 0; i < 2; ++i) {
    if (!has[i]) continue;
    auto it = obs.touched.find(keys[i]);
    if (it != obs.touched.end()) it->second = true;
  }
  sqlite3_result_int(ctx, 0);
}

void drop_observer(void* p) { delete static_cast<std::shared_ptr<GpkgWriteObserver>*>(p); }

void merge(Box& run, const Box& b) {
  if (!b.non_empty()) return;
  if (!run.non_empty()) {
    run = b;
    return;
  }
  run.min_x = std::min(run.min_x, b.min_x);
  run.min_y = std::min(run.min_y, b.min_y);
  run.max_x = std::max(run.max_x, b.max_x);
  run.max_y = std::max(run.max_y, b.max_y);
}

std::optional<Box> wkb_box(std::span<const uint8_t> wkb) {
  auto g = geometry::from_wkb_bytes(wkb);
  if (!g) return std::nullopt;
  auto b = geometry::bbox(*g);
  return Box{b.min_x, b.min_y, b.max_x, b.max_y};
}

DataError unreadable_row(int64_t key) {
  return DataError::message(fmt::format("row {}: its stored geometry can't be read, so nothing was saved", key));
}

}  // namespace

std::vector<int64_t> GpkgWriteObserver::take_touched() {
  std::lock_guard lock(mutex);
  std::vector<int64_t> out;
  for (const auto& [k, t] : touched)
    if (t) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<int64_t> GpkgWriteObserver::take_untouched() {
  std::lock_guard lock(mutex);
  std::vector<int64_t> out;
  for (const auto& [k, t] : touched)
    if (!t) out.push_back(k);
  return out;
}

std::optional<Box> blob_envelope(const sqlite::RawValue& v) {
  if (v.type != sqlite::RawValue::Type::Blob || v.bytes.size() < 2) return std::nullopt;
  auto b = v.bytes;
  size_t off = 0;
  if (b[0] == 'G' && b[1] == 'P') {
    if (b.size() < 4 || gpkg::blob_flagged_empty(b)) return std::nullopt;
    auto len = gpkg::header_length(b[3]);
    if (!len || b.size() < *len) return std::nullopt;
    if (*len > 8) {
      auto h = gpkg::parse_blob_header(b);
      if (h && h->envelope) return Box{h->envelope->min_x, h->envelope->min_y, h->envelope->max_x, h->envelope->max_y};
    }
    off = *len;
  }
  auto box = wkb_box(b.subspan(off));
  if (!box || !box->non_empty()) return std::nullopt;
  return box;
}

std::expected<Box, DataError> row_envelope(const sqlite::RawValue& v, int64_t key, bool strict) {
  if (v.type == sqlite::RawValue::Type::Null || (v.type == sqlite::RawValue::Type::Blob && gpkg::blob_flagged_empty(v.bytes)))
    return Box{};
  if (!strict) {
    auto b = blob_envelope(v);
    if (!b) return std::unexpected(unreadable_row(key));
    return *b;
  }
  if (v.type != sqlite::RawValue::Type::Blob || v.bytes.size() < 2) return std::unexpected(unreadable_row(key));
  auto b = v.bytes;
  size_t off = 0;
  std::optional<Box> header;
  if (b[0] == 'G' && b[1] == 'P') {
    if (b.size() < 4) return std::unexpected(unreadable_row(key));
    auto len = gpkg::header_length(b[3]);
    if (!len || b.size() < *len) return std::unexpected(unreadable_row(key));
    auto h = gpkg::parse_blob_header(b);
    if (h && h->envelope) header = Box{h->envelope->min_x, h->envelope->min_y, h->envelope->max_x, h->envelope->max_y};
    off = *len;
  }
  auto box = wkb_box(b.subspan(off));
  if (!box) return std::unexpected(unreadable_row(key));
  return header ? *header : *box;
}

std::expected<void, DataError> register_geometry_functions(const sqlite::Connection& c) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  struct Fn {
    const char* name;
    void (*f)(sqlite3_context*, int, sqlite3_value**);
  };
  for (const Fn& fn : {Fn{"ST_IsEmpty", st_is_empty}, Fn{"ST_MinX", st_bound<0>}, Fn{"ST_MaxX", st_bound<1>},
                       Fn{"ST_MinY", st_bound<2>}, Fn{"ST_MaxY", st_bound<3>}}) {
    int rc = sqlite3_create_function_v2(c.get(), fn.name, 1, flags, nullptr, fn.f, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(gpkg::prefix_error({rc, sqlite3_errmsg(c.get())}));
  }
  return {};
}

std::expected<std::shared_ptr<GpkgWriteObserver>, DataError> install_observer(const sqlite::Connection& c,
                                                                             const std::string& table,
                                                                             const std::string& key_column,
                                                                             std::unordered_map<int64_t, bool> touched) {
  auto obs = std::make_shared<GpkgWriteObserver>();
  obs->touched = std::move(touched);
  auto* held = new std::shared_ptr<GpkgWriteObserver>(obs);
  int rc = sqlite3_create_function_v2(c.get(), "tolvane_feature_write", 2, SQLITE_UTF8 | SQLITE_INNOCUOUS, held,
                                      feature_write, nullptr, nullptr, drop_observer);
  if (rc != SQLITE_OK) return std::unexpected(gpkg::prefix_error({rc, sqlite3_errmsg(c.get())}));
  const std::string key = quote_identifier(key_column);
  struct Op {
    const char* op;
    std::string old_v, new_v;
  };
  for (const Op& op : {Op{"INSERT", "NULL", "NEW." + key}, Op{"UPDATE", "OLD." + key, "NEW." + key},
                       Op{"DELETE", "OLD." + key, "NULL"}}) {
    std::string sql = fmt::format(
        "CREATE TEMP TRIGGER tolvane_observe_{} AFTER {} ON main.{}\n             BEGIN SELECT "
        "tolvane_feature_write({}, {}); END;",
        op.op, op.op, quote_identifier(table), op.old_v, op.new_v);
    if (auto r = sqlite::exec_batch(c, sql); !r) return std::unexpected(gpkg::prefix_error(r.error()));
  }
  return obs;
}

std::expected<void, DataError> write_rtree_entry(const sqlite::Connection& c, const std::optional<std::string>& rtree,
                                                 int64_t key, const Box& box) {
  if (!rtree) return {};
  const std::string r = quote_identifier(*rtree);
  std::expected<sqlite::Statement, sqlite::SqlError> st =
      box.non_empty() ? sqlite::prepare(c, fmt::format("INSERT OR REPLACE INTO {} VALUES (?1, ?2, ?3, ?4, ?5)", r))
                      : sqlite::prepare(c, fmt::format("DELETE FROM {} WHERE id = ?1", r));
  if (!st) return std::unexpected(gpkg::prefix_error(st.error()));
  std::vector<sqlite::SqlValue> v = {key};
  if (box.non_empty()) v.insert(v.end(), {box.min_x, box.max_x, box.min_y, box.max_y});
  if (auto b = st->bind_all(v); !b) return std::unexpected(gpkg::prefix_error(b.error()));
  if (auto x = st->run(); !x) return std::unexpected(gpkg::prefix_error(x.error()));
  return {};
}

std::expected<Box, DataError> table_extent(const sqlite::Connection& c, const std::string& table,
                                           const std::string& geometry_column) {
  auto st = sqlite::prepare(c, fmt::format("SELECT {} FROM {}", quote_identifier(geometry_column), quote_identifier(table)));
  if (!st) return std::unexpected(gpkg::prefix_error(st.error()));
  Box run;
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(gpkg::prefix_error(r.error()));
    if (!*r) break;
    auto v = st->get_raw(0);
    if (!v) return std::unexpected(gpkg::prefix_error(v.error()));
    if (auto b = blob_envelope(*v)) merge(run, *b);
  }
  return run;
}

std::expected<Box, DataError> rebuild_rtree(const sqlite::Connection& c, const std::string& table,
                                            const std::string& key_column, const std::string& geometry_column,
                                            const std::optional<std::string>& rtree) {
  std::optional<sqlite::Statement> ins;
  if (rtree) {
    if (auto r = sqlite::exec_batch(c, fmt::format("DELETE FROM {}", quote_identifier(*rtree))); !r)
      return std::unexpected(gpkg::prefix_error(r.error()));
    auto st = sqlite::prepare(c, fmt::format("INSERT INTO {} VALUES (?1, ?2, ?3, ?4, ?5)", quote_identifier(*rtree)));
    if (!st) return std::unexpected(gpkg::prefix_error(st.error()));
    ins = std::move(*st);
  }
  auto st = sqlite::prepare(c, fmt::format("SELECT {}, {} FROM {}", quote_identifier(key_column),
                                           quote_identifier(geometry_column), quote_identifier(table)));
  if (!st) return std::unexpected(gpkg::prefix_error(st.error()));
  Box run;
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(gpkg::prefix_error(r.error()));
    if (!*r) break;
    auto key = st->get_int(0);
    if (!key) return std::unexpected(gpkg::prefix_error(key.error()));
    auto v = st->get_raw(1);
    if (!v) return std::unexpected(gpkg::prefix_error(v.error()));
    auto box = row_envelope(*v, *key, true);
    if (!box) return std::unexpected(box.error());
    if (!box->non_empty()) continue;
    if (ins) {
      const sqlite::SqlValue p[] = {*key, box->min_x, box->max_x, box->min_y, box->max_y};
      if (auto x = ins->reset(); !x) return std::unexpected(gpkg::prefix_error(x.error()));
      if (auto b = ins->bind_all(p); !b) return std::unexpected(gpkg::prefix_error(b.error()));
      if (auto x = ins->run(); !x) return std::unexpected(gpkg::prefix_error(x.error()));
    }
    merge(run, *box);
  }
  return run;
}

}  // namespace tolvane::data::gpkg_edit
