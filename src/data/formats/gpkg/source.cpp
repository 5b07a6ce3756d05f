#include "data/formats/gpkg/source.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/formats/gpkg/encoding.hpp"
#include "data/formats/gpkg/read.hpp"
#include "data/geometry/wkb.hpp"
#include "data/reader_notes.hpp"
#include "data/text.hpp"

namespace tolvane::data::gpkg {
namespace {

namespace fs = std::filesystem;
using sqlite::quote_identifier;

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

crs::CrsTransform transform_for_code(bool is_epsg, uint32_t code, std::vector<std::string>& notes) {
  if (!is_epsg || code == 0) return {Crs::wgs84(), std::nullopt};
  auto c = crs::from_epsg_code(code);
  if (!c) {
    notes.push_back(fmt::format("unknown coordinate system EPSG:{}; read as longitude/latitude", code));
    return {Crs::wgs84(), std::nullopt};
  }
  return crs::source_transform(*c, notes);
}

// The system a gpkg_spatial_ref_sys row defines in WKT; none when there is no
// definition or it doesn't parse.
std::optional<Crs> defined_system(const sqlite::Connection& c, int64_t srs_id) {
  auto st = sqlite::prepare(c, "SELECT definition FROM gpkg_spatial_ref_sys WHERE srs_id = ?1");
  if (!st || !st->bind(1, srs_id) || !sqlite::step_row(*st)) return std::nullopt;
  auto text = st->get_opt_text(0);
  if (!text || !*text) return std::nullopt;
  const std::string_view wkt = text::trim(**text);
  if (wkt.empty() || text::iequals_ascii(wkt, "undefined")) return std::nullopt;
  auto parsed = Crs::parse(wkt);
  if (!parsed) return std::nullopt;
  return *parsed;
}

void note_zm_dropped(GpkgSource& s, bool count_known, uint64_t count) {
  if (s.zm_dropped || (count_known && count == 0)) return;
  s.zm_dropped = true;
  s.notes.push_back(io::zm_dropped_note(count_known ? std::optional<uint64_t>(count) : std::nullopt));
}

std::optional<std::string> find_table(const sqlite::Connection& c, const std::string& name) {
  auto st = sqlite::prepare(c, "SELECT name FROM sqlite_master WHERE lower(name) = lower(?1) AND type = 'table'");
  if (!st || !st->bind(1, name) || !sqlite::step_row(*st)) return std::nullopt;
  auto v = st->get_text(0);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<geom::Extent> contents_extent(const sqlite::Connection& c, const std::string& table) {
  auto st = sqlite::prepare(c, "SELECT min_x, min_y, max_x, max_y FROM gpkg_contents WHERE table_name = ?1");
  if (!st || !st->bind(1, table) || !sqlite::step_row(*st)) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    auto x = st->get_opt_double(i);
    if (!x || !*x) return std::nullopt;
    v[i] = **x;
  }
  geom::Extent e{v[0], v[1], v[2], v[3]};
  if (!(e.min_x <= e.max_x && e.min_y <= e.max_y)) return std::nullopt;
  return e;
}

std::optional<geom::Extent> rtree_extent(const sqlite::Connection& c, const std::string& rtree) {
  auto st = sqlite::prepare(c, fmt::format("SELECT min(minx), min(miny), max(maxx), max(maxy) FROM {}",
                                           quote_identifier(rtree)));
  if (!st || !sqlite::step_row(*st)) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    auto x = st->get_double(i);
    if (!x) return std::nullopt;
    v[i] = *x;
  }
  return geom::Extent{v[0], v[1], v[2], v[3]};
}

std::optional<std::pair<int64_t, int64_t>> zm_flags(const sqlite::Connection& c, const std::string& table,
                                                    const std::string& column) {
  auto st = sqlite::prepare(c, "SELECT z, m FROM gpkg_geometry_columns WHERE table_name = ?1 AND column_name = ?2");
  if (!st || !st->bind(1, table) || !st->bind(2, column) || !sqlite::step_row(*st)) return std::nullopt;
  auto z = st->get_int(0);
  auto m = st->get_int(1);
  if (!z || !m) return std::nullopt;
  return std::pair{*z, *m};
}

std::optional<std::pair<int64_t, int64_t>> count_pair(const sqlite::Connection& c, const std::string& table,
                                                      const std::string& expr) {
  auto st = sqlite::prepare(c, fmt::format("SELECT COUNT(*), {} FROM {}", expr, quote_identifier(table)));
  if (!st || !sqlite::step_row(*st)) return std::nullopt;
  auto a = st->get_int(0);
  auto b = st->get_int(1);
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

std::optional<GeometryKind> kind_from_type_name(std::string_view name) {
  std::string up = upper_ascii(name);
  if (up == "POINT" || up == "MULTIPOINT") return GeometryKind::Point;
  if (up == "LINESTRING" || up == "MULTILINESTRING" || up == "CURVE" || up == "MULTICURVE")
    return GeometryKind::Polyline;
  if (up == "POLYGON" || up == "MULTIPOLYGON" || up == "SURFACE" || up == "MULTISURFACE") return GeometryKind::Polygon;
  return std::nullopt;
}

std::string probe_sql(const GpkgSource& s) {
  const std::string g = quote_identifier(s.geometry_column);
  return fmt::format("SELECT {} FROM {} WHERE {} IS NOT NULL LIMIT 16", g, quote_identifier(s.table), g);
}

// Bytes of the WKB inside a blob read by the probes; none to skip the row.
std::optional<std::span<const uint8_t>> probe_wkb(std::span<const uint8_t> b) {
  if (b.size() < 2) return std::nullopt;
  if (b[0] == 'G' && b[1] == 'P') {
    if (b.size() < 4) return std::nullopt;
    auto len = header_length(b[3]);
    if (!len || (b[3] & 0x10) || b.size() < *len) return std::nullopt;
    return b.subspan(*len);
  }
  return b;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

std::expected<sqlite::Connection, DataError> open_read_only(const std::string& path) {
  auto c = sqlite::open(path, sqlite::kOpenReadOnly | sqlite::kOpenNoMutex);
  if (!c) return std::unexpected(prefix_error(c.error()));
  sqlite::db_config(*c, sqlite::kConfigTrustedSchema, 0);
  sqlite::db_config(*c, sqlite::kConfigDefensive, 1);
  (void)sqlite::exec_batch(*c, "PRAGMA cache_size = -65536; PRAGMA query_only = ON;");
  return std::move(*c);
}

std::expected<std::vector<std::string>, DataError> table_names(const sqlite::Connection& c) {
  auto st = sqlite::prepare(c, "SELECT table_name FROM gpkg_geometry_columns ORDER BY table_name");
  if (!st) return std::unexpected(DataError::message("not a GeoPackage: " + st.error().text));
  std::vector<std::string> out;
  for (;;) {
    auto r = st->step();
    if (!r || !*r) break;
    auto t = st->get_text(0);
    if (t) out.push_back(std::move(*t));
  }
  return out;
}

GpkgSource::~GpkgSource() {
  {
    std::lock_guard lock(mutex);
    if (connection) {
      (void)connection->close();
      connection.reset();
    }
  }
  if (temporary_file) remove_quietly(*temporary_file);
}

std::string GpkgSource::select_columns() const {
  std::string out = fid_column ? quote_identifier(*fid_column) : std::string("rowid");
  out += ", " + quote_identifier(geometry_column);
  for (const auto& f : fields) out += ", " + quote_identifier(f.name);
  return out;
}

std::expected<GeometryColumnInfo, sqlite::SqlError> geometry_column_info(const sqlite::Connection& c,
                                                                          const std::string& table) {
  auto st = sqlite::prepare(c, "SELECT geometry_type_name, srs_id, z, m FROM gpkg_geometry_columns WHERE table_name = ?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, table); !b) return std::unexpected(b.error());
  if (auto r = sqlite::step_row(*st); !r) return std::unexpected(r.error());
  GeometryColumnInfo out;
  auto t = st->get_text(0);
  auto s = st->get_int(1);
  auto z = st->get_int(2);
  auto m = st->get_int(3);
  if (!t) return std::unexpected(t.error());
  if (!s) return std::unexpected(s.error());
  if (!z) return std::unexpected(z.error());
  if (!m) return std::unexpected(m.error());
  return GeometryColumnInfo{*t, *s, *z, *m};
}

ZmProbe probe_zm(const GpkgSource& s) {
  std::lock_guard lock(s.mutex);
  if (!s.connection) return ZmProbe::CantTell;
  auto st = sqlite::prepare(*s.connection, probe_sql(s));
  if (!st || st->parameter_count() != 0) return ZmProbe::CantTell;
  for (;;) {
    auto r = st->step();
    if (!r) return ZmProbe::CantTell;
    if (!*r) return ZmProbe::No;
    auto raw = st->get_raw(0);
    if (!raw || raw->type != sqlite::RawValue::Type::Blob) continue;
    auto wkb = probe_wkb(raw->bytes);
    if (!wkb || wkb->size() < 5) continue;
    const auto& w = *wkb;
    if (w[0] > 1) continue;
    uint32_t type = 0;
    for (int i = 0; i < 4; ++i) {
      uint32_t byte = w[1 + static_cast<size_t>(i)];
      type |= w[0] == 1 ? byte << (8 * i) : byte << (8 * (3 - i));
    }
    if (type > 0x3FFFFFFF || (type & 0x0FFFFFF8u) >= 1000) return ZmProbe::Yes;
  }
}

GeometryKind probe_geometry_kind(const GpkgSource& s) {
  std::lock_guard lock(s.mutex);
  if (!s.connection) return GeometryKind::Table;
  auto st = sqlite::prepare(*s.connection, probe_sql(s));
  if (!st) return GeometryKind::Table;
  for (;;) {
    auto r = st->step();
    if (!r || !*r) return GeometryKind::Table;
    auto raw = st->get_raw(0);
    if (!raw || raw->type != sqlite::RawValue::Type::Blob) continue;
    auto h = parse_blob_header(raw->bytes);
    if (!h) continue;
    auto g = geometry::from_wkb_bytes(raw->bytes.subspan(h->wkb_offset));
    if (!g) continue;
    if (std::holds_alternative<Point>(*g) || std::holds_alternative<MultiPoint>(*g)) return GeometryKind::Point;
    if (std::holds_alternative<MultiLineString>(*g)) return GeometryKind::Polyline;
    return GeometryKind::Polygon;
  }
}

std::expected<std::unique_ptr<GpkgSource>, DataError> open_table(sqlite::Connection c,
                                                                 const std::optional<std::string>& requested,
                                                                 std::optional<fs::path> temporary) {
  auto names = table_names(c);
  if (!names) return std::unexpected(names.error());
  std::vector<std::string> notes;
  std::string chosen;
  if (requested) {
    for (const auto& n : *names)
      if (text::iequals_ascii(n, *requested)) {
        chosen = n;
        break;
      }
    if (chosen.empty())
      return std::unexpected(
          DataError::message(fmt::format("no feature table '{}' (tables: {})", *requested, join(*names))));
  } else {
    if (names->empty()) return std::unexpected(DataError::message("the GeoPackage has no feature tables"));
    chosen = names->front();
    if (names->size() >= 2)
      notes.push_back(fmt::format("the first of {} feature tables ({})", names->size(), join(*names)));
  }

  std::string geom_col, type_name;
  int64_t srs_id = 0;
  {
    auto st = sqlite::prepare(c, "SELECT column_name, geometry_type_name, srs_id FROM gpkg_geometry_columns WHERE table_name = ?1");
    if (!st) return std::unexpected(prefix_error(st.error()));
    if (auto b = st->bind(1, chosen); !b) return std::unexpected(prefix_error(b.error()));
    if (auto r = sqlite::step_row(*st); !r) return std::unexpected(prefix_error(r.error()));
    auto a = st->get_text(0);
    auto t = st->get_text(1);
    auto s = st->get_int(2);
    if (!a) return std::unexpected(prefix_error(a.error()));
    if (!t) return std::unexpected(prefix_error(t.error()));
    if (!s) return std::unexpected(prefix_error(s.error()));
    geom_col = *a;
    type_name = *t;
    srs_id = *s;
  }

  // The coordinate system: the srs row's organisation code, else the srs id.
  bool is_epsg = false;
  int64_t code = srs_id;
  {
    bool found = false;
    auto st = sqlite::prepare(c, "SELECT organization, organization_coordsys_id FROM gpkg_spatial_ref_sys WHERE srs_id = ?1");
    if (st && st->bind(1, srs_id) && sqlite::step_row(*st)) {
      auto org = st->get_text(0);
      auto id = st->get_int(1);
      if (org && id) {
        found = true;
        code = *id;
        is_epsg = text::iequals_ascii(*org, "epsg") && *id >= 0 && *id <= 0xFFFFFFFFll;
      }
    }
    if (!found) {
      code = srs_id;
      is_epsg = srs_id == 4326 || srs_id == 3857;
    }
  }
  // A system without an EPSG code (organization NONE, as R's sf writes them)
  // is read by its WKT definition when that parses, rather than taken for
  // longitude/latitude.
  std::optional<Crs> defined;
  if (srs_id != 4326 && srs_id > 0 && !is_epsg) defined = defined_system(c, srs_id);
  crs::CrsTransform transform;
  if (defined) {
    transform = crs::source_transform(*defined, notes);
  } else {
    if (srs_id != 4326 && srs_id > 0 && !is_epsg)
      notes.push_back(
          fmt::format("its coordinate system (srs_id {}) has no EPSG code; read as longitude/latitude", srs_id));
    transform = transform_for_code(is_epsg, static_cast<uint32_t>(is_epsg ? code : 0), notes);
  }

  std::vector<Field> fields;
  std::optional<std::string> fid;
  {
    auto st = sqlite::prepare(c, fmt::format("PRAGMA table_info({})", quote_identifier(chosen)));
    if (!st) return std::unexpected(prefix_error(st.error()));
    for (;;) {
      auto r = st->step();
      if (!r || !*r) break;
      auto name = st->get_text(1);
      auto decl = st->get_opt_text(2);
      auto pk = st->get_int(5);
      if (!name || !decl || !pk) continue;
      if (text::iequals_ascii(*name, geom_col)) continue;
      const std::string declared = decl->value_or("");
      if (!fid && *pk == 1 && upper_ascii(declared).find("INT") != std::string::npos) {
        fid = *name;
        continue;
      }
      auto ty = sqlite::type_affinity(declared);
      if (!ty) continue;
      fields.push_back(Field{*name, *ty, std::nullopt});
    }
  }

  std::optional<std::string> rtree;
  if (fid) rtree = find_table(c, "rtree_" + chosen + "_" + geom_col);

  std::optional<geom::Extent> box = contents_extent(c, chosen);
  if (!box && rtree) box = rtree_extent(c, *rtree);
  geom::Extent extent = box ? crs::transform_extent(transform, *box) : geom::Extent::empty();

  auto zm = zm_flags(c, chosen, geom_col);
  const bool zm_mandatory = zm && (zm->first == 1 || zm->second == 1);
  auto counts = count_pair(c, chosen, zm_mandatory ? fmt::format("COUNT({})", quote_identifier(geom_col)) : "0");
  std::optional<uint64_t> count;
  bool zm_known = false;
  uint64_t zm_count = 0;
  if (counts) {
    if (counts->first >= 0) count = static_cast<uint64_t>(counts->first);
    if (zm_mandatory && counts->second >= 0) {
      zm_known = true;
      zm_count = static_cast<uint64_t>(counts->second);
    }
  }

  auto src = std::make_unique<GpkgSource>();
  src->count = count;
  src->name = chosen;
  src->fields = std::move(fields);
  src->crs_text = transform.crs.code_text();
  src->notes = std::move(notes);
  src->extent = extent;
  src->spatial_index = rtree.has_value();
  std::string file = c.file_name();
  if (!file.empty()) src->file = file;
  src->table = chosen;
  src->geometry_column = geom_col;
  src->fid_column = fid;
  src->rtree = rtree;
  src->transform = std::move(transform);
  src->connection = std::move(c);
  auto kind = kind_from_type_name(type_name);
  src->kind = kind ? *kind : probe_geometry_kind(*src);
  if (zm) {
    if (zm_mandatory) {
      note_zm_dropped(*src, zm_known, zm_count);
    } else if (zm->first == 2 || zm->second == 2) {
      switch (probe_zm(*src)) {
        case ZmProbe::Yes: note_zm_dropped(*src, false, 0); break;
        case ZmProbe::CantTell:
          src->notes.push_back("couldn't tell whether it has Z or M values, which Tarnwick doesn't keep");
          break;
        case ZmProbe::No: break;
      }
    }
  }
  // Only now does the source own the temporary copy.
  src->temporary_file = std::move(temporary);
  return src;
}

std::expected<std::unique_ptr<GpkgSource>, DataError> open_from_bytes(std::string_view bytes,
                                                                      const std::optional<std::string>& requested) {
  auto path = write_temporary_copy(bytes);
  if (!path) return std::unexpected(path.error());
  auto c = open_read_only(path->string());
  if (!c) {
    remove_quietly(*path);
    return std::unexpected(c.error());
  }
  auto s = open_table(std::move(*c), requested, *path);
  if (!s) {
    remove_quietly(*path);
    return std::unexpected(s.error());
  }
  return s;
}

std::expected<RowOutcome, sqlite::SqlError> decode_row(const GpkgSource& s, const sqlite::Statement& row,
                                                       const std::optional<geom::Extent>& envelope_filter,
                                                       const std::optional<geom::Extent>& box_filter) {
  RowOutcome out;
  auto id = row.get_opt_int(0);
  if (!id) return std::unexpected(id.error());
  if (!*id) {
    out.kind = RowOutcome::Kind::Unreadable;
    return out;
  }
  auto g = row.get_raw(1);
  if (!g) return std::unexpected(g.error());
  if (g->type == sqlite::RawValue::Type::Null) return out;
  if (g->type != sqlite::RawValue::Type::Blob) {
    out.kind = RowOutcome::Kind::Unreadable;
    return out;
  }
  if (blob_flagged_empty(g->bytes)) return out;
  auto h = parse_blob_header(g->bytes);
  if (!h) {
    out.kind = RowOutcome::Kind::Unreadable;
    return out;
  }
  if (envelope_filter && h->envelope && !boxes_intersect(*h->envelope, *envelope_filter)) return out;
  auto geom = geometry::from_wkb_bytes(g->bytes.subspan(h->wkb_offset));
  if (!geom) {
    out.kind = RowOutcome::Kind::Unreadable;
    return out;
  }
  auto moved = crs::transform_geometry(s.transform, std::move(*geom));
  if (!moved) {
    out.kind = RowOutcome::Kind::Unreadable;
    return out;
  }
  if (box_filter && !geometry::bbox_intersects(*moved, box_filter)) return out;
  out.feature.id = static_cast<uint64_t>(**id);
  out.feature.geometry = std::move(*moved);
  const int cols = row.column_count();
  out.feature.attrs.reserve(s.fields.size());
  for (size_t i = 0; i < s.fields.size(); ++i) {
    const int col = static_cast<int>(i) + 2;
    if (col >= cols) {
      out.feature.attrs.emplace_back();
      continue;
    }
    auto raw = row.get_raw(col);
    out.feature.attrs.push_back(raw ? value_from_sql(*raw, s.fields[i].ty) : Value());
  }
  out.kind = RowOutcome::Kind::Feature;
  return out;
}

std::expected<RowsRead, DataError> read_rows(const GpkgSource& s, const std::optional<geom::Extent>& box,
                                             uint64_t limit) {
  std::lock_guard lock(s.mutex);
  if (!s.connection) return std::unexpected(DataError::message("GeoPackage connection closed"));
  std::optional<geom::Extent> file_box;
  if (box && box->is_valid()) {
    if (!s.transform.projection) {
      file_box = *box;
    } else {
      geom::Extent p = crs::project_lon_lat_extent(s.transform, *box);
      if (p.is_valid()) {
        // Edges are sampled, so widen a little for the curvature between samples.
        double dx = (p.max_x - p.min_x) * 0.02, dy = (p.max_y - p.min_y) * 0.02;
        file_box = geom::Extent{p.min_x - dx, p.min_y - dy, p.max_x + dx, p.max_y + dy};
      }
    }
  }
  const std::string table = quote_identifier(s.table);
  std::string sql = fmt::format("SELECT {} FROM {}", s.select_columns(), table);
  const bool use_rtree = file_box && s.rtree && s.fid_column;
  if (use_rtree)
    sql += fmt::format(" WHERE {} IN (SELECT id FROM {} WHERE minx <= ?1 AND maxx >= ?2 AND miny <= ?3 AND maxy >= ?4)",
                       quote_identifier(*s.fid_column), quote_identifier(*s.rtree));
  sql += fmt::format(" ORDER BY {}", s.fid_column ? quote_identifier(*s.fid_column) : std::string("rowid"));
  auto st = sqlite::prepare(*s.connection, sql);
  if (!st) return std::unexpected(prefix_error(st.error()));
  if (use_rtree) {
    const sqlite::SqlValue params[4] = {file_box->max_x, file_box->min_x, file_box->max_y, file_box->min_y};
    if (auto b = st->bind_all(params); !b) return std::unexpected(prefix_error(b.error()));
  }
  RowsRead out;
  const std::optional<geom::Extent> box_filter = box && box->is_valid() ? box : std::nullopt;
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(prefix_error(r.error()));
    if (!*r) break;
    auto o = decode_row(s, *st, file_box, box_filter);
    if (!o) return std::unexpected(prefix_error(o.error()));
    switch (o->kind) {
      case RowOutcome::Kind::Skipped: ++out.skipped; break;
      case RowOutcome::Kind::Unreadable: ++out.unreadable; break;
      case RowOutcome::Kind::Feature:
        ++out.total;
        if (out.features.size() < limit)
          out.features.push_back(std::move(o->feature));
        else
          out.complete = false;
        break;
    }
  }
  return out;
}

std::expected<ChunkRows, DataError> read_all_rows(const GpkgSource& s, const std::optional<geom::Extent>& box,
                                                  const std::function<std::expected<void, DataError>(Feature)>& push) {
  if (!s.file) return std::unexpected(DataError::message("GeoPackage: no file to read"));
  auto still_there = [&]() -> std::expected<void, DataError> {
    std::error_code ec;
    (void)fs::status(*s.file, ec);
    if (!ec && !fs::exists(*s.file, ec)) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return std::unexpected(DataError::from_io(IoError{ec, {}, false}));
    return {};
  };
  if (auto r = still_there(); !r) return std::unexpected(r.error());
  auto c = open_read_only(*s.file);
  if (!c) return std::unexpected(c.error());
  if (auto r = still_there(); !r) return std::unexpected(r.error());
  std::optional<geom::Extent> table_box;
  if (box) table_box = s.transform.projection ? crs::project_lon_lat_extent(s.transform, *box) : *box;
  auto st = sqlite::prepare(*c, fmt::format("SELECT {} FROM {}", s.select_columns(), quote_identifier(s.table)));
  if (!st) return std::unexpected(prefix_error(st.error()));
  ChunkRows out;
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(prefix_error(r.error()));
    if (!*r) break;
    auto o = decode_row(s, *st, table_box, box);
    if (!o) return std::unexpected(prefix_error(o.error()));
    if (o->kind == RowOutcome::Kind::Unreadable) {
      ++out.unreadable;
    } else if (o->kind == RowOutcome::Kind::Feature) {
      ++out.delivered;
      if (auto p = push(std::move(o->feature)); !p) return std::unexpected(p.error());
    }
  }
  return out;
}

}  // namespace tolvane::data::gpkg
