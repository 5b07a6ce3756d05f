// The save of an edited table: one transaction from BEGIN IMMEDIATE to the
// commit; any refusal rolls back, so the file is either wholly saved or left
// as it was.
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "data/formats/gpkg/edit.hpp"
#include "data/formats/gpkg/encoding.hpp"
#include "data/text.hpp"

namespace tolvane::data::gpkg_edit {
namespace {

using sqlite::quote_identifier;
using sqlite::SqlValue;

uint64_t fingerprint_row(const StoredRow& row) {
  uint64_t h = kFnvOffset;
  for (const auto& v : row) fingerprint_value(h, v);
  return h;
}

std::expected<int64_t, DataError> run_statement(const sqlite::Connection& c, const std::string& sql,
                                                std::span<const SqlValue> params) {
  auto st = sqlite::prepare(c, sql);
  if (!st) return std::unexpected(gpkg::prefix_error(st.error()));
  if (auto b = st->bind_all(params); !b) return std::unexpected(gpkg::prefix_error(b.error()));
  auto n = st->run();
  if (!n) return std::unexpected(gpkg::prefix_error(n.error()));
  return *n;
}

template <typename T>
std::expected<std::optional<T>, DataError> query_one(const sqlite::Connection& c, const std::string& sql,
                                                     std::span<const SqlValue> params, bool row_required) {
  auto st = sqlite::prepare(c, sql);
  if (!st) return std::unexpected(gpkg::prefix_error(st.error()));
  if (auto b = st->bind_all(params); !b) return std::unexpected(gpkg::prefix_error(b.error()));
  auto r = st->step();
  if (!r) return std::unexpected(gpkg::prefix_error(r.error()));
  if (!*r) {
    if (row_required) return std::unexpected(gpkg::prefix_error({0, "query returned no rows"}));
    return std::optional<T>{};
  }
  if constexpr (std::is_same_v<T, int64_t>) {
    auto v = st->get_opt_int(0);
    if (!v) return std::unexpected(gpkg::prefix_error(v.error()));
    return *v;
  }
}

void sort_unique(std::vector<int64_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

std::expected<SaveResult, DataError> save(const GpkgEditSession& s, const PendingEdits& edits,
                                          const std::vector<Field>& fields,
                                          const std::map<int64_t, uint64_t>& baseline,
                                          const std::string& recorded_revision) {
  const std::string& table = s.source->table;
  auto opened = sqlite::open(s.path, sqlite::kOpenReadWrite | sqlite::kOpenNoMutex);
  if (!opened) return std::unexpected(gpkg::prefix_error(opened.error()));
  sqlite::Connection c = std::move(*opened);
  // The file's own R-tree triggers must write the R-tree, which SQLite
  // releases before 3.41 refuse from a trigger while the schema is
  // untrusted; such files keep SQLite's default. The only functions the
  // triggers can reach are SQLite's and this connection's innocuous ones.
  const bool trust = s.source->rtree && sqlite3_libversion_number() < 3041000;
  if (!sqlite::db_config(c, sqlite::kConfigDefensive, 1) ||
      !sqlite::db_config(c, sqlite::kConfigTrustedSchema, trust ? 1 : 0))
    return std::unexpected(gpkg::prefix_error({0, "a connection setting was refused"}));
  if (auto r = register_geometry_functions(c); !r) return std::unexpected(r.error());
  if (auto r = sqlite::exec_batch(c, "BEGIN IMMEDIATE"); !r) return std::unexpected(gpkg::prefix_error(r.error()));

  // Every refusal from here rolls back; the connection closes when it goes out of scope.
  auto refuse = [&](DataError e) -> std::expected<SaveResult, DataError> {
    if (c.in_transaction()) (void)sqlite::exec_batch(c, "ROLLBACK");
    return std::unexpected(std::move(e));
  };
  auto body = [&]() -> std::expected<SaveResult, DataError> {
    auto rev = read_revision(s, c);
    if (!rev) return std::unexpected(rev.error());
    if (!edits.added.empty() && *rev != recorded_revision)
      return std::unexpected(DataError::message(fmt::format(
          "{}: the source table changed since it was loaded; refusing stale inserts, so nothing was saved. Discard "
          "Edits loads it again",
          table)));
    {
      auto st = sqlite::prepare(c,
                                "SELECT geometry_type_name, srs_id, z, m FROM gpkg_geometry_columns WHERE "
                                "lower(table_name) = lower(?1)");
      if (!st) return std::unexpected(gpkg::prefix_error(st.error()));
      const SqlValue p[] = {table};
      if (auto b = st->bind_all(p); !b) return std::unexpected(gpkg::prefix_error(b.error()));
      if (auto r = sqlite::step_row(*st); !r) return std::unexpected(gpkg::prefix_error(r.error()));
      auto type = st->get_text(0);
      auto srs = st->get_int(1);
      auto z = st->get_int(2);
      auto m = st->get_int(3);
      if (!type) return std::unexpected(gpkg::prefix_error(type.error()));
      if (!srs) return std::unexpected(gpkg::prefix_error(srs.error()));
      if (!z) return std::unexpected(gpkg::prefix_error(z.error()));
      if (!m) return std::unexpected(gpkg::prefix_error(m.error()));
      if (*srs != s.srs_id)
        return std::unexpected(DataError::message(
            fmt::format("{}: its SRS changed since it was loaded, so nothing was saved. Discard Edits loads it again", table)));
      if (!text::iequals_ascii(*type, s.geometry_type) || *z != s.z || *m != s.m)
        return std::unexpected(changed_shape(s));
    }
    auto cols = table_columns(c, table);
    if (!cols) return std::unexpected(cols.error());
    std::vector<std::string> names;
    for (const auto& col : *cols) names.push_back(col.name);
    auto kg = key_and_geometry_index(s, names);
    if (!kg) return std::unexpected(kg.error());
    const auto [key_pos, geom_pos] = *kg;

    std::map<int64_t, uint64_t> loaded = baseline;
    for (const auto& ch : edits.changed) loaded[static_cast<int64_t>(ch.feature.id)] = ch.fingerprint;
    for (const auto& rm : edits.removed) loaded[rm.key] = rm.fingerprint;
    int64_t reserved = 0;
    if (!edits.added.empty() && !loaded.empty() && loaded.rbegin()->first > 0) reserved = loaded.rbegin()->first;

    std::vector<int64_t> loaded_keys;
    for (const auto& [k, _] : loaded) loaded_keys.push_back(k);
    auto already_missing = missing_keys(s, c, loaded_keys);
    if (!already_missing) return std::unexpected(already_missing.error());

    std::unordered_map<int64_t, bool> touched;
    for (int64_t k : loaded_keys) touched[k] = false;
    auto obs = install_observer(c, table, *s.source->fid_column, std::move(touched));
    if (!obs) return std::unexpected(obs.error());

    // Which layer fields have columns, and which of those are written.
    std::vector<std::pair<size_t, size_t>> read_map, write_map;
    SaveOutcome out;
    for (size_t f = 0; f < fields.size(); ++f) {
      std::optional<size_t> col;
      for (size_t i = 0; i < names.size() && !col; ++i)
        if (text::iequals_ascii(names[i], fields[f].name)) col = i;
      if (col) {
        read_map.emplace_back(f, *col);
        if (*col == key_pos || *col == geom_pos)
          out.unsaved_fields.push_back(fields[f].name);
        else
          write_map.emplace_back(f, *col);
      } else {
        out.unsaved_fields.push_back(fields[f].name);
        out.missing_fields.push_back(f);
      }
    }

    std::vector<int64_t> snapshot_keys;
    for (const auto& ch : edits.changed) snapshot_keys.push_back(static_cast<int64_t>(ch.feature.id));
    for (const auto& rm : edits.removed) snapshot_keys.push_back(rm.key);
    auto snapshot = read_rows_by_key(s, c, names, names.size(), key_pos, snapshot_keys);
    if (!snapshot) return std::unexpected(snapshot.error());

    std::vector<StaleRow> stale;
    auto check = [&](int64_t key, uint64_t fp) {
      auto it = snapshot->find(key);
      if (it == snapshot->end())
        stale.push_back({true, key});
      else if (fingerprint_row(it->second) != fp)
        stale.push_back({false, key});
    };
    for (const auto& ch : edits.changed) check(static_cast<int64_t>(ch.feature.id), ch.fingerprint);
    for (const auto& rm : edits.removed) check(rm.key, rm.fingerprint);
    if (!stale.empty()) {
      (void)sqlite::exec_batch(c, "ROLLBACK");
      return SaveResult(std::move(stale));
    }

    const std::string q_table = quote_identifier(table);
    const std::string q_key = quote_identifier(*s.source->fid_column);
    bool bounds_dirty = !edits.added.empty() || !edits.removed.empty();
    int64_t rows_written = 0;

    for (const auto& ch : edits.changed) {
      const int64_t key = static_cast<int64_t>(ch.feature.id);
      auto it = snapshot->find(key);
      if (it == snapshot->end()) return std::unexpected(changed_shape(s));
      const StoredRow& row = it->second;
      std::string sets;
      std::vector<SqlValue> params;
      for (const auto& [f, col] : write_map) {
        if (f >= fields.size() || col >= row.size()) return std::unexpected(changed_shape(s));
        Value mine = f < ch.feature.attrs.size() ? ch.feature.attrs[f] : Value();
        if (gpkg::value_from_sql(sqlite::RawValue::of(row[col]), fields[f].ty) == mine) continue;
        if (col >= names.size()) return std::unexpected(changed_shape(s));
        if (!sets.empty()) sets += ", ";
        sets += quote_identifier(names[col]) + " = ?";
        params.push_back(gpkg::value_to_sql(mine, fields[f].ty));
      }
      if (geom_pos >= row.size()) return std::unexpected(changed_shape(s));
      StoredGeometry stored = decode_stored_geometry(s, row[geom_pos]);
      if (stored.kind == StoredGeometry::Kind::Unreadable) return std::unexpected(changed_shape(s));
      if (stored.geometry != ch.feature.geometry) {
        bounds_dirty = true;
        auto enc = encode_geometry_for_table(s, ch.feature.geometry, StoredForWrite{key, row[geom_pos]});
        if (!enc) return std::unexpected(enc.error());
        if (!sets.empty()) sets += ", ";
        sets += quote_identifier(s.source->geometry_column) + " = ?";
        params.push_back(std::move(*enc));
      }
      if (sets.empty()) {
        ++out.unchanged;
        continue;
      }
      params.push_back(key);
      auto n = run_statement(c, fmt::format("UPDATE {} SET {} WHERE {} = ?", q_table, sets, q_key), params);
      if (!n) return std::unexpected(n.error());
      rows_written += *n;
      ++out.updated;
    }

    std::vector<int64_t> new_keys;
    if (!edits.added.empty()) {
      auto mx = query_one<int64_t>(c, fmt::format("SELECT max({}) FROM {}", q_key, q_table), {}, false);
      if (!mx) return std::unexpected(mx.error());
      int64_t start = (*mx && **mx > reserved) ? **mx : reserved;
      auto has_seq = query_one<int64_t>(
          c, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence')", {}, false);
      if (!has_seq) return std::unexpected(has_seq.error());
      if (*has_seq && **has_seq != 0) {
        const SqlValue p[] = {table};
        auto seq = query_one<int64_t>(c, "SELECT max(seq) FROM sqlite_sequence WHERE lower(name) = lower(?1)", p, false);
        if (!seq) return std::unexpected(seq.error());
        if (*seq && **seq > start) start = **seq;
      }
      for (const auto& f : edits.added) {
        if (start == std::numeric_limits<int64_t>::max())
          return std::unexpected(DataError::message(
              fmt::format("{}: no positive INTEGER PRIMARY KEY remains above the reserved keys", table)));
        const int64_t key = ++start;
        std::string columns = q_key, marks = "?";
        std::vector<SqlValue> params = {key};
        if (f.geometry) {
          auto enc = encode_geometry_for_table(s, f.geometry, StoredForWrite{std::nullopt, sqlite::SqlNull{}});
          if (!enc) return std::unexpected(enc.error());
          columns += ", " + quote_identifier(s.source->geometry_column);
          marks += ", ?";
          params.push_back(std::move(*enc));
        }
        for (const auto& [fi, col] : write_map) {
          Value v = fi < f.attrs.size() ? f.attrs[fi] : Value();
          if (v.is_null()) continue;
          if (fi >= fields.size() || col >= names.size()) return std::unexpected(changed_shape(s));
          columns += ", " + quote_identifier(names[col]);
          marks += ", ?";
          params.push_back(gpkg::value_to_sql(v, fields[fi].ty));
        }
        auto n = run_statement(c, fmt::format("INSERT INTO {} ({}) VALUES ({})", q_table, columns, marks), params);
        if (!n) return std::unexpected(n.error());
        rows_written += *n;
        out.inserted.emplace_back(f.id, key);
        new_keys.push_back(key);
      }
    }

    for (const auto& rm : edits.removed) {
      const SqlValue p[] = {rm.key};
      auto n = run_statement(c, fmt::format("DELETE FROM {} WHERE {} = ?1", q_table, q_key), p);
      if (!n) return std::unexpected(n.error());
      rows_written += *n;
    }

    (*obs)->active.store(false);
    std::vector<int64_t> touched_keys = (*obs)->take_touched();
    std::vector<int64_t> untouched = (*obs)->take_untouched();
    std::vector<int64_t> candidates;
    for (int64_t k : untouched)
      if (!std::binary_search(already_missing->begin(), already_missing->end(), k)) candidates.push_back(k);
    auto vanished = missing_keys(s, c, candidates);
    if (!vanished) return std::unexpected(vanished.error());

    std::vector<int64_t> targets;
    for (const auto& ch : edits.changed) targets.push_back(static_cast<int64_t>(ch.feature.id));
    targets.insert(targets.end(), new_keys.begin(), new_keys.end());
    for (const auto& rm : edits.removed) targets.push_back(rm.key);
    sort_unique(targets);
    std::vector<int64_t> others;
    for (int64_t k : touched_keys)
      if (!std::binary_search(targets.begin(), targets.end(), k)) others.push_back(k);
    std::vector<int64_t> read_keys = targets;
    read_keys.insert(read_keys.end(), others.begin(), others.end());
    auto back = read_rows_by_key(s, c, names, names.size(), key_pos, read_keys);
    if (!back) return std::unexpected(back.error());

    for (int64_t k : touched_keys)
      if (!back->count(k)) out.gone.push_back(k);
    out.gone.insert(out.gone.end(), vanished->begin(), vanished->end());
    sort_unique(out.gone);
    for (const auto& rm : edits.removed)
      if (!back->count(rm.key)) ++out.deleted;

    auto refresh = [&](int64_t key, const Feature* layer_feature) -> std::expected<void, DataError> {
      auto it = back->find(key);
      if (it == back->end())
        return std::unexpected(DataError::message(fmt::format("row {}: it was removed while saving", key)));
      const StoredRow& row = it->second;
      if (geom_pos >= row.size()) return std::unexpected(changed_shape(s));
      StoredGeometry g = decode_stored_geometry(s, row[geom_pos]);
      if (g.kind == StoredGeometry::Kind::Unreadable)
        return std::unexpected(
            DataError::message(fmt::format("row {}: its stored geometry can't be read, so nothing was saved", key)));
      Feature f;
      f.id = static_cast<uint64_t>(key);
      f.geometry = std::move(g.geometry);
      f.attrs.assign(fields.size(), Value());
      if (layer_feature)
        for (size_t fi : out.missing_fields)
          if (fi < layer_feature->attrs.size()) f.attrs[fi] = layer_feature->attrs[fi];
      for (const auto& [fi, col] : read_map) {
        if (fi >= fields.size() || col >= row.size()) return std::unexpected(changed_shape(s));
        f.attrs[fi] = gpkg::value_from_sql(sqlite::RawValue::of(row[col]), fields[fi].ty);
      }
      out.fingerprints.emplace_back(key, fingerprint_row(row));
      out.refreshed.push_back(std::move(f));
      return {};
    };
    for (const auto& ch : edits.changed)
      if (auto r = refresh(static_cast<int64_t>(ch.feature.id), &ch.feature); !r) return std::unexpected(r.error());
    for (size_t i = 0; i < edits.added.size(); ++i)
      if (auto r = refresh(new_keys[i], &edits.added[i]); !r) return std::unexpected(r.error());
    for (const auto& rm : edits.removed)
      if (back->count(rm.key))
        if (auto r = refresh(rm.key, nullptr); !r) return std::unexpected(r.error());
    for (int64_t k : others)
      if (back->count(k))
        if (auto r = refresh(k, nullptr); !r) return std::unexpected(r.error());

    // The spatial index and the extent, from what is stored now.
    std::optional<Box> rebuilt;
    if (static_cast<int64_t>((*obs)->writes.load()) != rows_written || !vanished->empty()) {
      auto b = rebuild_rtree(c, table, *s.source->fid_column, s.source->geometry_column, s.source->rtree);
      if (!b) return std::unexpected(b.error());
      rebuilt = *b;
    } else {
      std::vector<int64_t> index_keys = targets;
      index_keys.insert(index_keys.end(), others.begin(), others.end());
      for (int64_t k : index_keys) {
        Box box;
        auto it = back->find(k);
        if (it != back->end()) {
          if (geom_pos >= it->second.size()) return std::unexpected(changed_shape(s));
          auto e = row_envelope(sqlite::RawValue::of(it->second[geom_pos]), k, false);
          if (!e) return std::unexpected(e.error());
          box = *e;
        }
        if (auto r = write_rtree_entry(c, s.source->rtree, k, box); !r) return std::unexpected(r.error());
      }
    }
    const SqlValue tp[] = {table};
    auto null_extent = [&]() -> std::expected<bool, DataError> {
      auto st = sqlite::prepare(c,
                                "SELECT min_x IS NULL OR min_y IS NULL OR max_x IS NULL OR max_y IS NULL\n"
                                "             FROM gpkg_contents WHERE lower(table_name) = lower(?1)");
      if (!st) return std::unexpected(gpkg::prefix_error(st.error()));
      if (auto b = st->bind_all(tp); !b) return std::unexpected(gpkg::prefix_error(b.error()));
      if (auto r = sqlite::step_row(*st); !r) return std::unexpected(gpkg::prefix_error(r.error()));
      auto v = st->get_int(0);
      if (!v) return std::unexpected(gpkg::prefix_error(v.error()));
      return *v != 0;
    }();
    if (!null_extent) return std::unexpected(null_extent.error());
    if (bounds_dirty || rebuilt || *null_extent) {
      Box e;
      if (rebuilt) {
        e = *rebuilt;
      } else {
        auto t = table_extent(c, table, s.source->geometry_column);
        if (!t) return std::unexpected(t.error());
        e = *t;
      }
      auto num = [&](double d) -> SqlValue {
        if (e.non_empty()) return d;
        return sqlite::SqlNull{};
      };
      const SqlValue p[] = {table, num(e.min_x), num(e.min_y), num(e.max_x), num(e.max_y)};
      if (auto n = run_statement(c,
                                 "UPDATE gpkg_contents SET min_x = ?2, min_y = ?3, max_x = ?4, max_y = ?5 WHERE "
                                 "lower(table_name) = lower(?1)",
                                 p);
          !n)
        return std::unexpected(n.error());
    }
    if (auto n = run_statement(c,
                               "UPDATE gpkg_contents SET last_change = strftime('%Y-%m-%dT%H:%M:%fZ',\n"
                               "             CASE WHEN julianday(last_change) >= julianday('now') THEN last_change "
                               "ELSE 'now' END, '+0.001 seconds')\n"
                               "             WHERE lower(table_name) = lower(?1)",
                               tp);
        !n)
      return std::unexpected(n.error());
    auto rev2 = read_revision(s, c);
    if (!rev2) return std::unexpected(rev2.error());
    out.revision = *rev2;
    if (auto r = sqlite::exec_batch(c, "COMMIT"); !r) return std::unexpected(gpkg::prefix_error(r.error()));
    return SaveResult(std::move(out));
  };
  auto result = body();
  if (!result) return refuse(result.error());
  return result;
}

}  // namespace tolvane::data::gpkg_edit
