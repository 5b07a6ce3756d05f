#include "data/db/postgis/table.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/db/postgis/client.hpp"
#include "data/db/refs.hpp"
#include "data/geometry/wkb.hpp"
#include "data/reader_notes.hpp"
#include "data/text.hpp"

namespace tolvane::data::db::postgis {
namespace {

constexpr const char* kTimedLimit = "10s";
constexpr uint64_t kEstimateEnough = 2000000;
constexpr uint64_t kMaxViewLimit = 2000000;

struct Cast {
  FieldType type;
  const char* cast;
};

std::optional<Cast> cast_of_type(std::string_view t) {
  for (std::string_view n : {"int2", "int4", "int8", "oid"})
    if (t == n) return Cast{FieldType::Integer, "int8"};
  for (std::string_view n : {"float4", "float8", "numeric"})
    if (t == n) return Cast{FieldType::Double, "float8"};
  if (t == "bool") return Cast{FieldType::Boolean, "bool"};
  for (std::string_view n : {"bytea", "box2d", "box3d", "raster", "geometry", "geography", "tsvector"})
    if (t == n) return std::nullopt;
  return Cast{FieldType::Text, "text"};
}

GeometryKind kind_of(uint8_t k) {
  switch (k) {
    case 0: return GeometryKind::Point;
    case 1: return GeometryKind::Polyline;
    case 2: return GeometryKind::Polygon;
    default: return GeometryKind::Table;
  }
}

bool finite4(const std::optional<double> (&v)[4]) {
  for (const auto& x : v)
    if (!x || !std::isfinite(*x)) return false;
  return true;
}

// Runs a query in a timed read-only transaction; `read` takes the result.
std::expected<void, DataError> timed(PgConnection& c, const std::string& sql, const Params& params,
                                     const std::function<void(const PGresult*)>& read) {
  return c.run([&](PGconn* conn) -> std::expected<void, PgError> {
    return read_transaction(conn, kTimedLimit, [&](PGconn* inner) -> std::expected<void, PgError> {
      auto res = exec(inner, sql, params);
      if (!res) return std::unexpected(res.error());
      read(res->get());
      return {};
    });
  });
}

std::expected<void, DataError> plain(PgConnection& c, const std::string& sql, const Params& params,
                                     const std::function<void(const PGresult*)>& read) {
  return c.run([&](PGconn* conn) -> std::expected<void, PgError> {
    auto res = exec(conn, sql, params);
    if (!res) return std::unexpected(res.error());
    read(res->get());
    return {};
  });
}

std::optional<Box> box_row(const PGresult* r) {
  if (PQntuples(r) < 1 || PQnfields(r) < 4) return std::nullopt;
  std::optional<double> v[4] = {cell_f64(r, 0, 0), cell_f64(r, 0, 1), cell_f64(r, 0, 2), cell_f64(r, 0, 3)};
  if (!finite4(v)) return std::nullopt;
  return Box{*v[0], *v[1], *v[2], *v[3]};
}

}  // namespace

std::string feature_condition(const PostgisTableSource& s, bool with_box) {
  std::string g = geometry_column_sql(s.table);
  std::string out = fmt::format("{0} IS NOT NULL AND NOT ST_IsEmpty({0})", g);
  if (s.table.srid == 0 && !s.table.geography && s.filter_srid != 0)
    out += fmt::format(" AND ST_SRID({}) = {}", g, s.filter_srid);
  if (with_box) {
    std::string q = quote_identifier(s.table.column);
    if (s.table.geography)
      out += fmt::format(" AND {} && ST_MakeEnvelope($1, $2, $3, $4, 4326)::geography", q);
    else
      out += fmt::format(" AND {} && ST_MakeEnvelope($1, $2, $3, $4, {})", q, s.filter_srid);
  }
  if (s.kind != 255 && !geometry_kind_of_type(s.table.type_name)) {
    const char* list = s.kind == 0 ? "0" : s.kind == 1 ? "1" : "2, 3";
    out += fmt::format(" AND ST_Dimension({}) IN ({})", g, list);
  }
  return out;
}

std::optional<Box> table_extent(PgConnection& c, const Box& box, int32_t from_srid, int32_t to_srid) {
  for (double v : box)
    if (std::isnan(v)) return std::nullopt;
  if (box[2] < box[0] || box[3] < box[1]) return std::nullopt;
  double segment = std::max(std::max(box[2] - box[0], box[3] - box[1]) / 16.0, 1e-9);
  Params p;
  p.float8(box[0]).float8(box[1]).float8(box[2]).float8(box[3]).int4(from_srid).float8(segment).int4(to_srid);
  std::optional<Box> out;
  auto r = plain(c,
                 "SELECT ST_XMin(b), ST_YMin(b), ST_XMax(b), ST_YMax(b) FROM (SELECT "
                 "ST_Transform(ST_Segmentize(ST_MakeEnvelope($1, $2, $3, $4, $5), $6), $7)::box2d AS b) s",
                 p, [&](const PGresult* res) { out = box_row(res); });
  if (!r) return std::nullopt;
  return out;
}

std::expected<PostgisTableSource, DataError> open_table(SharedConnection connection, SpatialColumn column,
                                                        uint8_t kind, const std::optional<std::string>& crs_text) {
  PostgisTableSource s;
  s.connection = std::move(connection);
  s.table = std::move(column);
  PgConnection& c = *s.connection;
  const SpatialColumn& t = s.table;
  std::string geometry = geometry_column_sql(t);
  std::string table = qualified_table_sql(t);

  // 1-2: the SRID, from the declaration or the rows.
  int32_t srid = t.srid;
  if (t.geography && srid == 0) srid = 4326;
  if (srid == 0) {
    std::optional<int64_t> found;
    auto r = plain(c, fmt::format("SELECT ST_SRID({0}) FROM {1} WHERE {0} IS NOT NULL LIMIT 1", geometry, table),
                   Params(), [&](const PGresult* res) { found = cell_i64(res, 0, 0); });
    if (!r) return std::unexpected(r.error());
    srid = found ? static_cast<int32_t>(*found) : 0;
    if (srid != 0)
      s.notes.push_back(fmt::format(
          "the column doesn't fix a coordinate system: rows in one other than EPSG:{} are left out", srid));
  }
  s.filter_srid = srid;
  // 3: the user's coordinate system for a column that says none.
  s.native_geometry = geometry;
  if (srid == 0) {
    std::string_view given = crs_text ? text::trim(*crs_text) : std::string_view();
    if (given.empty()) {
      s.notes.push_back(
          "the geometry doesn't say its coordinate system; read as longitude/latitude (add it again with \"crs\", "
          "such as EPSG:2263)");
    } else {
      auto parsed = Crs::parse(given);
      int32_t code = 0;
      if (parsed) {
        if (parsed->kind == Crs::Kind::Wgs84) code = 4326;
        else if (parsed->kind == Crs::Kind::WebMercator) code = 3857;
        else if (parsed->kind == Crs::Kind::Epsg) code = static_cast<int32_t>(parsed->code);
      }
      if (code == 0)
        return std::unexpected(DataError::message(fmt::format("'{}': give the coordinate system as EPSG:<code>", given)));
      srid = code;
      s.native_geometry = fmt::format("ST_SetSRID({}, {})", geometry, srid);
    }
  }
  s.srid = srid;
  // 4: geometry as WKB in longitude/latitude.
  std::string lonlat = srid == 0 || srid == 4326 ? s.native_geometry
                                                 : fmt::format("ST_Transform({}, 4326)", s.native_geometry);
  std::string geometry_item = fmt::format("ST_AsBinary(ST_CurveToLine({}))", lonlat);

  // 5: the columns.
  std::string regclass = regclass_text(t);
  std::optional<std::string> relkind;
  std::vector<std::string> field_items;
  {
    auto r = plain(
        c,
        "SELECT a.attname::text, t.typname::text, COALESCE(i.indisprimary, false), c.relkind::text FROM "
        "pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN pg_type t ON t.oid = a.atttypid LEFT JOIN "
        "pg_index i ON i.indrelid = a.attrelid AND i.indisprimary AND i.indnatts = 1 AND a.attnum = i.indkey[0] "
        "WHERE a.attrelid = $1::text::regclass AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
        Params().text(regclass), [&](const PGresult* res) {
          for (int i = 0; i < PQntuples(res); ++i) {
            auto name = cell_text(res, i, 0), type = cell_text(res, i, 1);
            auto primary = cell_bool(res, i, 2);
            auto rk = cell_text(res, i, 3);
            if (!name || !type || !primary || !rk) continue;
            relkind = *rk;
            if (*primary && (*type == "int2" || *type == "int4" || *type == "int8")) s.key_column = *name;
            if (*name == t.column) continue;
            auto cast = cast_of_type(*type);
            if (!cast) continue;
            s.fields.push_back(Field{*name, cast->type, std::nullopt});
            field_items.push_back(fmt::format("{}::{}", quote_identifier(*name), cast->cast));
          }
        });
    if (!r) return std::unexpected(r.error());
  }
  // 6: feature ids.
  std::string id_item;
  if (s.key_column) {
    id_item = quote_identifier(*s.key_column) + "::int8";
  } else if (relkind == "r" || relkind == "m") {
    id_item = "(((ctid::text::point)[0])::int8 * 65536 + ((ctid::text::point)[1])::int8)";
    s.notes.push_back(
        "no single-column integer key: features are numbered by their place in the table, which changes when rows "
        "are updated");
  } else {
    id_item = "(row_number() OVER ())::int8";
    s.notes.push_back(
        "a view or partitioned table without a single-column key: its features are numbered as read, so their ids "
        "can change from one read to the next");
  }
  s.select_items.push_back(id_item);
  s.select_items.push_back(geometry_item);
  for (auto& f : field_items) s.select_items.push_back(std::move(f));
  // 7: the kind shown.
  s.kind = kind != 255 ? kind : geometry_kind_of_type(t.type_name).value_or(255);
  s.geometry_kind = kind_of(s.kind);
  // 8: the projection for local box conversions.
  if (srid == 0 || srid == 4326) {
    s.native_projection = crs::CrsTransform{Crs::wgs84(), std::nullopt};
  } else if (srid > 0) {
    if (auto code = crs::from_epsg_code(static_cast<uint32_t>(srid))) {
      std::vector<std::string> discarded;
      auto transform = crs::source_transform(*code, discarded);
      if (discarded.empty()) s.native_projection = std::move(transform);
    }
  }
  s.crs = fmt::format("EPSG:{}", srid == 0 ? 4326 : srid);
  s.label = table_label(t);
  // 9: a spatial index on the column.
  (void)plain(c,
              "SELECT 1 FROM pg_index i JOIN pg_class x ON x.oid = i.indexrelid JOIN pg_am am ON am.oid = x.relam "
              "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) WHERE i.indrelid = "
              "$1::text::regclass AND am.amname IN ('gist', 'spgist', 'brin') AND a.attname = $2 LIMIT 1",
              Params().text(regclass).text(t.column),
              [&](const PGresult* res) { s.has_spatial_index = PQntuples(res) > 0; });
  // 10: the count: the planner's estimate for big tables, else exact within the time limit.
  std::string condition = feature_condition(s, false);
  {
    std::optional<double> estimate;
    (void)plain(c, "SELECT reltuples::float8 FROM pg_class WHERE oid = $1::text::regclass", Params().text(regclass),
                [&](const PGresult* res) { estimate = cell_f64(res, 0, 0); });
    if (estimate && std::isfinite(*estimate) && *estimate >= static_cast<double>(kEstimateEnough)) {
      s.count = *estimate >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(*estimate);
    } else {
      std::optional<int64_t> exact;
      auto r = timed(c, fmt::format("SELECT count(*) FROM {} WHERE {}", table, condition), Params(),
                     [&](const PGresult* res) { exact = cell_i64(res, 0, 0); });
      if (r && exact) s.count = static_cast<uint64_t>(std::max<int64_t>(*exact, 0));
    }
  }
  // 11-12: the extent, estimated or exact, brought to longitude/latitude.
  std::optional<Box> native;
  if (!t.geography) {
    (void)plain(c,
                "SELECT ST_XMin(b), ST_YMin(b), ST_XMax(b), ST_YMax(b) FROM (SELECT ST_EstimatedExtent($1, $2, $3) "
                "AS b) s WHERE b IS NOT NULL",
                Params().text(t.schema).text(t.table).text(t.column),
                [&](const PGresult* res) { native = box_row(res); });
  }
  if (!native && s.count && *s.count < kEstimateEnough) {
    (void)timed(c,
                fmt::format("SELECT ST_XMin(b), ST_YMin(b), ST_XMax(b), ST_YMax(b) FROM (SELECT ST_Extent({}) AS b "
                            "FROM {} WHERE {}) s WHERE b IS NOT NULL",
                            s.native_geometry, table, condition),
                Params(), [&](const PGresult* res) { native = box_row(res); });
  }
  if (native) {
    geom::Extent box{(*native)[0], (*native)[1], (*native)[2], (*native)[3]};
    if (s.native_projection) {
      s.extent = crs::transform_extent(*s.native_projection, box);
    } else if (auto lonlat_box = table_extent(c, *native, srid, 4326)) {
      s.extent = geom::Extent{(*lonlat_box)[0], (*lonlat_box)[1], (*lonlat_box)[2], (*lonlat_box)[3]};
    }
  }
  // 13: Z and M values.
  if (!(s.count && *s.count == 0)) {
    std::optional<bool> zm;
    auto r = timed(
        c,
        fmt::format("SELECT EXISTS (SELECT 1 FROM {0} WHERE {1}) AND (COALESCE((SELECT coord_dimension FROM "
                    "geometry_columns WHERE f_table_schema = $1 AND f_table_name = $2 AND f_geometry_column = $3 "
                    "UNION ALL SELECT coord_dimension FROM geography_columns WHERE f_table_schema = $1 AND "
                    "f_table_name = $2 AND f_geography_column = $3 LIMIT 1), 2) > 2 OR COALESCE((SELECT "
                    "bool_or(ST_NDims(g::geometry) > 2) FROM (SELECT {2} AS g FROM {0} WHERE {1} LIMIT 16) AS s), "
                    "false))",
                    table, condition, geometry),
        Params().text(t.schema).text(t.table).text(t.column), [&](const PGresult* res) { zm = cell_bool(res, 0, 0); });
    if (!r || !zm) {
      s.notes.push_back("couldn't tell whether it has Z or M values, which Tarnwick doesn't keep");
    } else if (*zm) {
      s.zm_dropped = true;
      s.notes.push_back(io::zm_dropped_note(std::nullopt));
    }
  }
  return s;
}

std::optional<Feature> decode_feature_row(const PostgisTableSource& s, const PGresult* r, int row) {
  auto id = cell_i64(r, row, 0);
  if (!id) return std::nullopt;
  auto wkb = cell_bytes(r, row, 1);
  if (!wkb) return std::nullopt;
  geometry::WkbCursor cursor{std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(wkb->data()), wkb->size()), 0};
  auto g = geometry::from_wkb(cursor, 0);
  if (!g) return std::nullopt;
  Feature f;
  f.id = static_cast<uint64_t>(*id);
  f.geometry = std::move(*g);
  f.attrs.reserve(s.fields.size());
  for (size_t i = 0; i < s.fields.size(); ++i) {
    int col = static_cast<int>(i) + 2;
    Value v;
    switch (s.fields[i].ty) {
      case FieldType::Integer:
        if (auto x = cell_i64(r, row, col)) v = Value(*x);
        break;
      case FieldType::Double:
        if (auto x = cell_f64(r, row, col)) v = Value(*x);
        break;
      case FieldType::Boolean:
        if (auto x = cell_bool(r, row, col)) v = Value(*x);
        break;
      default:
        if (auto x = cell_text(r, row, col)) v = Value(std::move(*x));
        break;
    }
    f.attrs.push_back(std::move(v));
  }
  return f;
}

std::string geometry_param_sql(const PostgisTableSource& s, unsigned n, int32_t coord_dimension) {
  std::string e = fmt::format("ST_SetSRID(ST_GeomFromWKB(${}::bytea), 4326)", n);
  if (!s.table.geography) {
    if (s.srid != 0 && s.srid != 4326) e = fmt::format("ST_Transform({}, {})", e, s.srid);
    if (s.srid == 0 || s.filter_srid != s.srid) e = fmt::format("ST_SetSRID({}, {})", e, s.filter_srid);
  }
  std::string upper = text::ascii_upper(s.table.type_name);
  std::string bare = upper;
  while (!bare.empty() && (bare.back() == 'Z' || bare.back() == 'M')) bare.pop_back();
  if (bare.size() >= 5 && bare.starts_with("MULTI")) {
    e = fmt::format("ST_Multi({})", e);
  } else if (bare != "GEOMETRY" && bare != "GEOMETRYCOLLECTION") {
    e = fmt::format(
        "(SELECT CASE WHEN ST_NumGeometries(g) = 1 THEN ST_GeometryN(g, 1) ELSE g END FROM (SELECT {} AS g) s)", e);
  }
  if (coord_dimension == 3) {
    bool m_only = upper.ends_with("M") && !upper.ends_with("ZM");
    e = fmt::format("{}({})", m_only ? "ST_Force3DM" : "ST_Force3DZ", e);
  } else if (coord_dimension == 4) {
    e = fmt::format("ST_Force4D({})", e);
  }
  if (s.table.geography) e = fmt::format("({})::geography", e);
  return e;
}

std::expected<ViewRead, DataError> read_view(const PostgisTableSource& s, const ViewRequest& request) {
  ViewRead out;
  if (request.limit == 0) return out;
  uint64_t limit = std::min<uint64_t>(request.limit, kMaxViewLimit);
  std::optional<Box> native;
  if (request.box) {
    const geom::Extent& b = *request.box;
    if (s.native_projection) {
      geom::Extent p = crs::project_lon_lat_extent(*s.native_projection, b);
      if (p.max_x >= p.min_x && p.max_y >= p.min_y) native = Box{p.min_x, p.min_y, p.max_x, p.max_y};
    } else {
      Box cut{std::max(b.min_x, -180.0), std::max(b.min_y, -89.9), std::min(b.max_x, 180.0), std::min(b.max_y, 89.9)};
      native = table_extent(*s.connection, cut, 4326, s.srid);
    }
  }
  std::string condition = feature_condition(s, native.has_value());
  std::string table = qualified_table_sql(s.table);
  Params params;
  if (native) params.float8((*native)[0]).float8((*native)[1]).float8((*native)[2]).float8((*native)[3]);
  std::string items;
  for (size_t i = 0; i < s.select_items.size(); ++i) items += (i ? ", " : "") + s.select_items[i];
  std::string rest;
  for (size_t i = 1; i < s.select_items.size(); ++i) rest += (i > 1 ? ", " : "") + s.select_items[i];

  uint64_t step = 1;
  uint64_t returned = 0;
  auto r = s.connection->run([&](PGconn* conn) -> std::expected<void, PgError> {
    out = ViewRead{};
    return read_transaction(conn, nullptr, [&](PGconn* inner) -> std::expected<void, PgError> {
      auto counted = exec(inner, fmt::format("SELECT count(*) FROM {} WHERE {}", table, condition), params);
      if (!counted) return std::unexpected(counted.error());
      auto total = cell_i64(counted->get(), 0, 0);
      if (!total) return std::unexpected(PgError{DataError::message("the row count couldn't be read"), {}});
      out.total = static_cast<uint64_t>(std::max<int64_t>(*total, 0));
      step = std::max<uint64_t>(1, (out.total + limit - 1) / limit);
      std::string sql =
          step == 1 ? fmt::format("SELECT {} FROM {} WHERE {} LIMIT {}", items, table, condition, limit)
                    : fmt::format("SELECT \"tolvane id\" AS c0, {} FROM (SELECT t.*, {} AS \"tolvane id\", "
                                  "row_number() OVER () AS \"tolvane rn\" FROM {} t WHERE {}) s WHERE (\"tolvane rn\" "
                                  "- 1) % {} = 0 LIMIT {}",
                                  rest, s.select_items[0], table, condition, step, limit);
      auto rows = exec(inner, sql, params);
      if (!rows) return std::unexpected(rows.error());
      const PGresult* res = rows->get();
      returned = static_cast<uint64_t>(PQntuples(res));
      out.features.reserve(returned);
      for (int i = 0; i < PQntuples(res); ++i) {
        auto f = decode_feature_row(s, res, i);
        if (!f) {
          ++out.unreadable;
          continue;
        }
        if (request.box && f->geometry) {
          geom::Extent fb = geometry::bbox(*f->geometry);
          const geom::Extent& b = *request.box;
          bool meets = fb.is_valid() && b.is_valid() && fb.min_x <= b.max_x && fb.max_x >= b.min_x &&
                       fb.min_y <= b.max_y && fb.max_y >= b.min_y;
          if (!meets) continue;
        }
        out.features.push_back(std::move(*f));
      }
      return {};
    });
  });
  if (!r) return std::unexpected(r.error());
  out.complete = step == 1 && returned >= out.total;
  return out;
}

}  // namespace tolvane::data::db::postgis
