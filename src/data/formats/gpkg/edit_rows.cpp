// Stored rows by key on the save's connection, and layer geometries turned
// back into the table's own geometry values.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "data/formats/gpkg/edit.hpp"
#include "data/formats/gpkg/encoding.hpp"
#include "data/geometry/wkb.hpp"

namespace tolvane::data::gpkg_edit {
namespace {

using sqlite::quote_identifier;

constexpr size_t kBatch = 500;

std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}

std::optional<Geometry> project_geometry(const crs::CrsTransform& t, Geometry g) {
  if (!t.projection) return g;
  const auto& p = *t.projection;
  bool ok = true;
  auto conv = [&](Point& pt) {
    auto r = p.forward(pt.x, pt.y);
    if (!r || !std::isfinite(r->first) || !std::isfinite(r->second)) {
      ok = false;
      return;
    }
    pt = {r->first, r->second};
  };
  std::visit(
      [&](auto& v) {
        using G = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<G, Point>) {
          conv(v);
        } else if constexpr (std::is_same_v<G, MultiPoint>) {
          for (auto& pt : v.points) conv(pt);
        } else if constexpr (std::is_same_v<G, MultiLineString>) {
          for (auto& l : v.lines)
            for (auto& pt : l) conv(pt);
        } else {
          for (auto& poly : v.polygons)
            for (auto& ring : poly)
              for (auto& pt : ring) conv(pt);
        }
      },
      g);
  if (!ok) return std::nullopt;
  return g;
}

size_t part_count(const Geometry& g) {
  if (std::holds_alternative<Point>(g)) return 1;
  if (auto* m = std::get_if<MultiPoint>(&g)) return m->points.size();
  if (auto* m = std::get_if<MultiLineString>(&g)) return m->lines.size();
  return std::get<MultiPolygon>(g).polygons.size();
}

std::string_view family(const Geometry& g) {
  if (std::holds_alternative<Point>(g) || std::holds_alternative<MultiPoint>(g)) return "Point";
  if (std::holds_alternative<MultiLineString>(g)) return "Polyline";
  return "Polygon";
}

// Runs `row` over the rows whose key is in `keys`, selecting `cols`, a batch
// of bound keys at a time.
template <class F>
std::expected<void, DataError> each_row_of_keys(const GpkgEditSession& s, const sqlite::Connection& c,
                                                const std::string& cols, const std::vector<int64_t>& keys, F&& row) {
  const std::string key = quote_identifier(s.source->fid_column.value_or(""));
  for (size_t start = 0; start < keys.size(); start += kBatch) {
    const size_t n = std::min(kBatch, keys.size() - start);
    auto st = sqlite::prepare(c, fmt::format("SELECT {} FROM {} WHERE {} IN ({})", cols,
                                             quote_identifier(s.source->table), key, placeholders(n)));
    if (!st) return std::unexpected(gpkg::prefix_error(st.error()));
    std::vector<sqlite::SqlValue> v(keys.begin() + static_cast<ptrdiff_t>(start),
                                    keys.begin() + static_cast<ptrdiff_t>(start + n));
    if (auto b = st->bind_all(v); !b) return std::unexpected(gpkg::prefix_error(b.error()));
    for (;;) {
      auto r = st->step();
      if (!r) return std::unexpected(gpkg::prefix_error(r.error()));
      if (!*r) break;
      if (auto done = row(*st); !done) return done;
    }
  }
  return {};
}

}  // namespace

std::expected<std::unordered_map<int64_t, StoredRow>, DataError> read_rows_by_key(
    const GpkgEditSession& s, const sqlite::Connection& c, const std::vector<std::string>& names, size_t column_count,
    size_t key_position, const std::vector<int64_t>& keys) {
  std::unordered_map<int64_t, StoredRow> out;
  if (keys.empty()) return out;
  std::string cols;
  for (size_t i = 0; i < column_count && i < names.size(); ++i) {
    if (i) cols += ", ";
    cols += quote_identifier(names[i]);
  }
  auto done = each_row_of_keys(s, c, cols, keys, [&](sqlite::Statement& st) -> std::expected<void, DataError> {
    auto k = st.get_int(static_cast<int>(key_position));
    if (!k) return std::unexpected(gpkg::prefix_error(k.error()));
    StoredRow row;
    row.reserve(column_count);
    for (size_t i = 0; i < column_count; ++i) {
      auto raw = st.get_raw(static_cast<int>(i));
      if (!raw) return std::unexpected(gpkg::prefix_error(raw.error()));
      if (raw->type == sqlite::RawValue::Type::Text) {
        auto t = st.get_text(static_cast<int>(i));  // refuses invalid UTF-8
        if (!t) return std::unexpected(gpkg::prefix_error(t.error()));
      }
      row.push_back(raw->owned());
    }
    out[*k] = std::move(row);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

std::expected<std::vector<int64_t>, DataError> missing_keys(const GpkgEditSession& s, const sqlite::Connection& c,
                                                            const std::vector<int64_t>& keys) {
  std::unordered_set<int64_t> found;
  found.reserve(keys.size());
  auto done = each_row_of_keys(s, c, quote_identifier(s.source->fid_column.value_or("")), keys,
                               [&](sqlite::Statement& st) -> std::expected<void, DataError> {
                                 auto k = st.get_int(0);
                                 if (!k) return std::unexpected(gpkg::prefix_error(k.error()));
                                 found.insert(*k);
                                 return {};
                               });
  if (!done) return std::unexpected(done.error());
  std::vector<int64_t> out;
  for (int64_t k : keys)
    if (!found.count(k)) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<sqlite::SqlValue, DataError> encode_geometry_for_table(const GpkgEditSession& s,
                                                                     const std::optional<Geometry>& geometry,
                                                                     const StoredForWrite& stored) {
  const std::string& table = s.source->table;
  const std::string& type = s.geometry_type;
  if (!stored.key && (s.z == 1 || s.m == 1))
    return std::unexpected(DataError::message(fmt::format(
        "{} needs Z or M values, which Tarnwick doesn't keep, so new features with a geometry can't be saved", table)));
  if (stored.key) {
    bool zm = false;
    if (auto* b = std::get_if<sqlite::Blob>(&stored.value)) zm = gpkg::blob_has_zm(b->bytes);
    if (zm || s.z == 1 || s.m == 1)
      return std::unexpected(DataError::message(fmt::format(
          "row {}: its geometry has Z or M values, which Tarnwick doesn't keep, so its geometry can't be saved (its "
          "attributes can)",
          *stored.key)));
  }
  if (!geometry) return sqlite::SqlValue(sqlite::SqlNull{});
  auto g = project_geometry(s.source->transform, *geometry);
  if (!g)
    return std::unexpected(DataError::message(
        fmt::format("row {}: its geometry can't be converted to {}",
                    stored.key ? std::to_string(*stored.key) : std::string("new"), s.source->transform.crs.code_text())));
  const std::string fam(family(*g));
  auto one_part = [&]() { return DataError::message(fmt::format("{}'s {} column holds one part; a feature has several", table, type)); };
  auto wrong_family = [&]() {
    return DataError::message(fmt::format("{}'s {} column can't hold this {} geometry", table, type, fam));
  };
  std::vector<uint8_t> wkb;
  auto single = [&]() -> bool {
    if (part_count(*g) != 1) return false;
    if (std::holds_alternative<Point>(*g)) {
      wkb = geometry::to_wkb(*g);
      return true;
    }
    auto w = geometry::to_simple_wkb(*g);
    if (!w) return false;
    wkb = std::move(*w);
    return true;
  };
  if (type == "POINT" || type == "LINESTRING" || type == "POLYGON") {
    const std::string_view want = type == "POINT" ? "Point" : type == "LINESTRING" ? "Polyline" : "Polygon";
    if (fam != want) return std::unexpected(wrong_family());
    if (!single()) return std::unexpected(one_part());
  } else if (type == "MULTIPOINT" || type == "MULTILINESTRING" || type == "MULTIPOLYGON") {
    const std::string_view want = type == "MULTIPOINT" ? "Point" : type == "MULTILINESTRING" ? "Polyline" : "Polygon";
    if (fam != want) return std::unexpected(wrong_family());
    if (auto* p = std::get_if<Point>(&*g)) *g = MultiPoint{{*p}};
    wkb = geometry::to_wkb(*g);
  } else if (type == "GEOMETRY") {
    if (!single()) wkb = geometry::to_wkb(*g);
  } else {
    return std::unexpected(
        DataError::message(fmt::format("{}'s {} geometry can't be written by Tarnwick", table, type)));
  }
  if (s.srs_id < std::numeric_limits<int32_t>::min() || s.srs_id > std::numeric_limits<int32_t>::max())
    return std::unexpected(DataError::message(
        fmt::format("{}: srs_id {} doesn't fit a GeoPackage geometry header", table, s.srs_id)));
  return sqlite::SqlValue(
      sqlite::Blob{gpkg::encode_geometry(wkb, geometry::bbox(*g), static_cast<int32_t>(s.srs_id))});
}

}  // namespace tolvane::data::gpkg_edit
