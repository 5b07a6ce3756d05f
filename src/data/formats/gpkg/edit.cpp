#include "data/formats/gpkg/edit.hpp"

#include <sys/stat.h>

#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "data/formats/gpkg/encoding.hpp"
#include "data/geometry/wkb.hpp"
#include "data/text.hpp"

namespace tolvane::data::gpkg_edit {
namespace {

using sqlite::quote_identifier;

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

void fold(uint64_t& h, uint8_t b) {
  h ^= b;
  h *= 0x100000001b3ull;
}
void fold_u64(uint64_t& h, uint64_t v) {
  for (int i = 0; i < 8; ++i) fold(h, static_cast<uint8_t>(v >> (8 * i)));
}

std::string key_name(const GpkgEditSession& s) { return s.source->fid_column.value_or(""); }

}  // namespace

DataError changed_shape(const GpkgEditSession& s) {
  return DataError::message(
      fmt::format("{} changed shape since it was loaded; Discard Edits loads it again", s.source->table));
}

std::string select_list(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += quote_identifier(names[i]);
  }
  return out;
}

void fingerprint_value(uint64_t& h, const sqlite::RawValue& v) {
  using T = sqlite::RawValue::Type;
  switch (v.type) {
    case T::Null: fold(h, 0); break;
    case T::Integer:
      fold(h, 1);
      fold_u64(h, static_cast<uint64_t>(v.i));
      break;
    case T::Real:
      fold(h, 2);
      fold_u64(h, std::bit_cast<uint64_t>(v.d));
      break;
    case T::Text:
    case T::Blob:
      fold(h, v.type == T::Text ? 3 : 4);
      fold_u64(h, v.bytes.size());
      for (uint8_t b : v.bytes) fold(h, b);
      break;
  }
}

void fingerprint_value(uint64_t& h, const sqlite::SqlValue& v) { fingerprint_value(h, sqlite::RawValue::of(v)); }

StoredGeometry decode_stored_geometry(const GpkgEditSession& s, const sqlite::RawValue& v) {
  StoredGeometry out;
  if (v.type == sqlite::RawValue::Type::Null) return out;
  out.kind = StoredGeometry::Kind::Unreadable;
  if (v.type != sqlite::RawValue::Type::Blob || v.bytes.size() < 2) return out;
  auto b = v.bytes;
  if (gpkg::blob_flagged_empty(b)) return StoredGeometry{};
  size_t off = 0;
  if (b[0] == 'G' && b[1] == 'P') {
    if (b.size() < 4) return out;
    auto len = gpkg::header_length(b[3]);
    if (!len || b.size() < *len) return out;
    off = *len;
  }
  auto g = geometry::from_wkb_bytes(b.subspan(off));
  if (!g) return out;
  auto moved = crs::transform_geometry(s.source->transform, std::move(*g));
  if (!moved) return out;
  out.kind = StoredGeometry::Kind::Some;
  out.geometry = std::move(*moved);
  return out;
}

StoredGeometry decode_stored_geometry(const GpkgEditSession& s, const sqlite::SqlValue& v) {
  return decode_stored_geometry(s, sqlite::RawValue::of(v));
}

std::expected<std::vector<TableColumn>, DataError> table_columns(const sqlite::Connection& c, const std::string& table) {
  auto st = sqlite::prepare(c, fmt::format("PRAGMA table_info({})", quote_identifier(table)));
  if (!st) return std::unexpected(gpkg::prefix_error(st.error()));
  if (auto b = st->bind_all({}); !b) return std::unexpected(gpkg::prefix_error(b.error()));
  std::vector<TableColumn> out;
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(gpkg::prefix_error(r.error()));
    if (!*r) break;
    auto name = st->get_text(1);
    auto decl = st->get_text(2);
    auto pk = st->get_int(5);
    if (!name) return std::unexpected(gpkg::prefix_error(name.error()));
    if (!decl) return std::unexpected(gpkg::prefix_error(decl.error()));
    if (!pk) return std::unexpected(gpkg::prefix_error(pk.error()));
    out.push_back({*name, *decl, *pk});
  }
  return out;
}

std::expected<std::pair<size_t, size_t>, DataError> key_and_geometry_index(const GpkgEditSession& s,
                                                                           const std::vector<std::string>& names) {
  std::optional<size_t> key, geom;
  const std::string k = key_name(s);
  for (size_t i = 0; i < names.size(); ++i) {
    if (!key && text::iequals_ascii(names[i], k)) key = i;
    if (!geom && text::iequals_ascii(names[i], s.source->geometry_column)) geom = i;
  }
  if (!key || !geom || k.empty()) return std::unexpected(changed_shape(s));
  return std::pair{*key, *geom};
}

std::expected<std::vector<size_t>, DataError> column_positions(const std::vector<Field>& fields,
                                                               const std::vector<std::string>& columns,
                                                               const std::string& table) {
  std::vector<size_t> out;
  for (const auto& f : fields) {
    std::optional<size_t> at;
    for (size_t i = 0; i < columns.size() && !at; ++i)
      if (columns[i].size() == f.name.size() && text::iequals_ascii(columns[i], f.name)) at = i;
    if (!at)
      return std::unexpected(
          DataError::message(fmt::format("{} changed shape since it was loaded; Discard Edits loads it again", table)));
    out.push_back(*at);
  }
  return out;
}

std::expected<std::vector<size_t>, DataError> attribute_positions(const GpkgEditSession& s,
                                                                  const std::vector<std::string>& names) {
  return column_positions(s.source->fields, names, s.source->table);
}

std::expected<std::string, DataError> read_revision(const GpkgEditSession& s, const sqlite::Connection& c) {
  auto fail = [&](const sqlite::SqlError& e) {
    return DataError::message(fmt::format("{}: missing or invalid GeoPackage last_change: {}", s.source->table, e.text));
  };
  auto st = sqlite::prepare(c,
                            "SELECT last_change FROM gpkg_contents\n"
                            "             WHERE lower(table_name) = lower(?1) AND julianday(last_change) IS NOT NULL");
  if (!st) return std::unexpected(fail(st.error()));
  const sqlite::SqlValue v[] = {s.source->table};
  if (auto b = st->bind_all(v); !b) return std::unexpected(fail(b.error()));
  if (auto r = sqlite::step_row(*st); !r) return std::unexpected(fail(r.error()));
  auto t = st->get_text(0);
  if (!t) return std::unexpected(fail(t.error()));
  return *t;
}

std::expected<GpkgEditSession, DataError> open(const std::string& path, const std::string& table) {
  auto c = gpkg::open_read_only(path);
  if (!c) return std::unexpected(c.error());
  auto src = gpkg::open_table(std::move(*c), table, std::nullopt);
  if (!src) return std::unexpected(src.error());
  GpkgEditSession s;
  s.source = std::move(*src);
  s.path = path;
  std::lock_guard lock(s.source->mutex);
  if (!s.source->connection) return std::unexpected(DataError::message("GeoPackage connection closed"));
  const sqlite::Connection& conn = *s.source->connection;
  auto cols = table_columns(conn, s.source->table);
  if (!cols) return std::unexpected(cols.error());
  const TableColumn* key = nullptr;
  bool several = false;
  for (const auto& col : *cols) {
    if (col.pk <= 0) continue;
    if (key) several = true;
    else key = &col;
  }
  if (!key || several || !text::iequals_ascii(text::trim(key->declared), "integer") || !s.source->fid_column ||
      *s.source->fid_column != key->name)
    return std::unexpected(
        DataError::message(fmt::format("{}: no INTEGER PRIMARY KEY, so its rows can't be told apart to save", table)));
  auto info = gpkg::geometry_column_info(conn, s.source->table);
  if (!info) return std::unexpected(gpkg::prefix_error(info.error()));
  for (const auto& col : *cols) s.column_names.push_back(col.name);
  s.geometry_type = upper_ascii(info->type_name);
  s.srs_id = info->srs_id;
  s.z = info->z;
  s.m = info->m;
  return s;
}

std::expected<LoadedRows, DataError> load_rows(GpkgEditSession& s, uint64_t limit) {
  std::lock_guard lock(s.source->mutex);
  if (!s.source->connection) return std::unexpected(DataError::message("GeoPackage connection closed"));
  const sqlite::Connection& c = *s.source->connection;
  if (auto r = sqlite::exec_batch(c, "BEGIN DEFERRED"); !r) return std::unexpected(gpkg::prefix_error(r.error()));
  auto fail = [&](DataError e) -> std::expected<LoadedRows, DataError> {
    if (c.in_transaction()) (void)sqlite::exec_batch(c, "ROLLBACK");
    return std::unexpected(std::move(e));
  };
  LoadedRows out;
  {
    auto st = sqlite::prepare(c, fmt::format("SELECT COUNT(*) FROM {}", quote_identifier(s.source->table)));
    if (!st) return fail(gpkg::prefix_error(st.error()));
    if (auto r = sqlite::step_row(*st); !r) return fail(gpkg::prefix_error(r.error()));
    auto n = st->get_int(0);
    if (!n) return fail(gpkg::prefix_error(n.error()));
    if (*n < 0) return fail(DataError::message("GeoPackage: negative row count"));
    out.row_count = *n;
  }
  auto kg = key_and_geometry_index(s, s.column_names);
  if (!kg) return fail(kg.error());
  auto attrs = attribute_positions(s, s.column_names);
  if (!attrs) return fail(attrs.error());
  auto rev = read_revision(s, c);
  if (!rev) return fail(rev.error());
  out.revision = *rev;
  struct stat st{};
  out.writable = ::stat(s.path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  const uint64_t effective = limit == 0 ? 1 : std::min(limit, kMaxLoadRows);
  auto q = sqlite::prepare(c, fmt::format("SELECT {} FROM {} ORDER BY {} LIMIT ?1", select_list(s.column_names),
                                          quote_identifier(s.source->table), quote_identifier(key_name(s))));
  if (!q) return fail(gpkg::prefix_error(q.error()));
  const sqlite::SqlValue lim[] = {static_cast<int64_t>(effective)};
  if (auto b = q->bind_all(lim); !b) return fail(gpkg::prefix_error(b.error()));
  for (;;) {
    auto r = q->step();
    if (!r) return fail(gpkg::prefix_error(r.error()));
    if (!*r) break;
    auto key = q->get_int(static_cast<int>(kg->first));
    if (!key) return fail(gpkg::prefix_error(key.error()));
    auto graw = q->get_raw(static_cast<int>(kg->second));
    if (!graw) return fail(gpkg::prefix_error(graw.error()));
    StoredGeometry g = decode_stored_geometry(s, *graw);
    if (g.kind == StoredGeometry::Kind::Unreadable) {
      ++out.unreadable;
      continue;
    }
    uint64_t h = kFnvOffset;
    for (size_t i = 0; i < s.column_names.size(); ++i) {
      auto v = q->get_raw(static_cast<int>(i));
      if (!v) return fail(gpkg::prefix_error(v.error()));
      fingerprint_value(h, *v);
    }
    Feature f;
    f.id = static_cast<uint64_t>(*key);
    f.geometry = std::move(g.geometry);
    for (size_t i = 0; i < attrs->size(); ++i) {
      auto v = q->get_raw(static_cast<int>((*attrs)[i]));
      if (!v) return fail(gpkg::prefix_error(v.error()));
      f.attrs.push_back(gpkg::value_from_sql(*v, s.source->fields[i].ty));
    }
    out.baseline.emplace_back(*key, h);
    out.features.push_back(std::move(f));
  }
  if (auto r = sqlite::exec_batch(c, "COMMIT"); !r) return fail(gpkg::prefix_error(r.error()));
  return out;
}

}  // namespace tolvane::data::gpkg_edit
