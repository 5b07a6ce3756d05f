#include "data/formats/gpkg/write.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <random>
#include <unordered_set>

#include <fmt/format.h>

#include "data/crs/crs.hpp"
#include "data/formats/gpkg/encoding.hpp"
#include "data/geometry/wkb.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::gpkg_write {
namespace {

namespace fs = std::filesystem;
using sqlite::quote_identifier;
using sqlite::SqlValue;

constexpr const char* kWgs84Wkt =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],"
    "AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\","
    "0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],AXIS[\"Latitude\",NORTH],AXIS[\"Longitude\",EAST],"
    "AUTHORITY[\"EPSG\",\"4326\"]]";

constexpr const char* kPrologue =
    "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;\n"
    "        PRAGMA application_id = 1196444487; PRAGMA user_version = 10400;\n"
    "        CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER PRIMARY KEY, organization TEXT NOT NULL,\n"
    "            organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL, description TEXT);\n"
    "        CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL, identifier TEXT UNIQUE,\n"
    "            description TEXT DEFAULT '', last_change DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),\n"
    "            min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER,\n"
    "            CONSTRAINT fk_gc_r_srs_id FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id));\n"
    "        CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL, geometry_type_name TEXT NOT NULL,\n"
    "            srs_id INTEGER NOT NULL, z TINYINT NOT NULL, m TINYINT NOT NULL,\n"
    "            CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name),\n"
    "            CONSTRAINT uk_gc_table_name UNIQUE (table_name),\n"
    "            CONSTRAINT fk_gc_tn FOREIGN KEY (table_name) REFERENCES gpkg_contents(table_name),\n"
    "            CONSTRAINT fk_gc_srs FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys (srs_id));\n"
    "        CREATE TABLE gpkg_extensions (table_name TEXT, column_name TEXT, extension_name TEXT NOT NULL, definition TEXT NOT NULL,\n"
    "            scope TEXT NOT NULL, CONSTRAINT ge_tce UNIQUE (table_name, column_name, extension_name));\n"
    "        BEGIN;";

DataError io_error(int err) { return DataError::from_io(IoError::from_os(err)); }

DataError cannot_replace(const fs::path& target) {
  return DataError::from_io(IoError::with_message(
      std::errc::file_exists,
      fmt::format("GeoPackage export cannot replace {} or its SQLite journals. Choose a new filename to preserve "
                  "existing data.",
                  target.string())));
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && text::iequals_ascii(s.substr(0, prefix.size()), prefix);
}

bool taken(std::string_view name, const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (text::iequals_ascii(n, name)) return true;
  return false;
}

std::string_view sql_type(FieldType t) {
  switch (t) {
    case FieldType::Integer: return "INTEGER";
    case FieldType::Double: return "REAL";
    case FieldType::Boolean: return "BOOLEAN";
    default: return "TEXT";
  }
}

int32_t srs_id_of(const Crs& crs) {
  switch (crs.kind) {
    case Crs::Kind::Wgs84: return 4326;
    case Crs::Kind::WebMercator: return 3857;
    case Crs::Kind::Epsg: return crs.code == 0 ? 100000 : static_cast<int32_t>(crs.code);
    default: return 100000;
  }
}

bool box_ok(const geom::Extent& e) { return e.min_x <= e.max_x && e.min_y <= e.max_y; }

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// An empty file ".tolvane-gpkg-XXXXXX.tmp" created exclusively in `dir`.
std::expected<fs::path, DataError> create_temporary(const fs::path& dir) {
  static constexpr char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::mt19937_64 rng((static_cast<uint64_t>(rd()) << 32) ^ rd());
  for (int attempt = 0; attempt < 65536; ++attempt) {
    std::string name = ".tolvane-gpkg-";
    for (int i = 0; i < 6; ++i) name += kAlnum[rng() % 62];
    name += ".tmp";
    fs::path p = dir / name;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return p;
    }
    if (errno != EEXIST) return std::unexpected(io_error(errno));
  }
  return std::unexpected(
      DataError::from_io(IoError::with_message(std::errc::file_exists, "too many temporary files exist")));
}

// Renames without ever replacing an existing target.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // Filesystems without the flag: a hard link fails when the target exists.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

std::string trigger_batch(const TablePlan& p) {
  const std::string& t = p.q_table;
  const std::string& c = p.q_geometry;
  const std::string& i = p.q_id;
  const std::string& r = p.q_rtree;
  auto name = [&](std::string_view suffix) {
    return quote_identifier("rtree_" + p.table + "_" + p.geometry_column + "_" + std::string(suffix));
  };
  const std::string nl = "\n            ";
  const std::string nl16 = "\n                ";
  const std::string box = fmt::format("ST_MinX(NEW.{0}), ST_MaxX(NEW.{0}), ST_MinY(NEW.{0}), ST_MaxY(NEW.{0})", c);
  std::string out;
  out += fmt::format("CREATE TRIGGER {} AFTER INSERT ON {} WHEN (new.{} NOT NULL AND NOT ST_IsEmpty(NEW.{}))", name("insert"), t, c, c);
  out += nl + fmt::format("BEGIN INSERT OR REPLACE INTO {} VALUES (NEW.{}, {}); END;", r, i, box);
  out += nl + fmt::format("CREATE TRIGGER {} AFTER UPDATE OF {} ON {} WHEN OLD.{} = NEW.{}", name("update6"), c, t, i, i);
  out += nl16 + fmt::format("AND (NEW.{0} NOTNULL AND NOT ST_IsEmpty(NEW.{0})) AND (OLD.{0} NOTNULL AND NOT ST_IsEmpty(OLD.{0}))", c);
  out += nl + fmt::format("BEGIN UPDATE {1} SET minx = ST_MinX(NEW.{0}), maxx = ST_MaxX(NEW.{0}), miny = ST_MinY(NEW.{0}), maxy = ST_MaxY(NEW.{0})", c, r);
  out += nl16 + fmt::format("WHERE id = NEW.{}; END;", i);
  out += nl + fmt::format("CREATE TRIGGER {} AFTER UPDATE OF {} ON {} WHEN OLD.{} = NEW.{}", name("update7"), c, t, i, i);
  out += nl16 + fmt::format("AND (NEW.{0} NOTNULL AND NOT ST_IsEmpty(NEW.{0})) AND (OLD.{0} ISNULL OR ST_IsEmpty(OLD.{0}))", c);
  out += nl + fmt::format("BEGIN INSERT INTO {} VALUES (NEW.{}, {}); END;", r, i, box);
  out += nl + fmt::format("CREATE TRIGGER {} AFTER UPDATE OF {} ON {} WHEN OLD.{} = NEW.{} AND (NEW.{} ISNULL OR ST_IsEmpty(NEW.{}))", name("update2"), c, t, i, i, c, c);
  out += nl + fmt::format("BEGIN DELETE FROM {} WHERE id = OLD.{}; END;", r, i);
  out += nl + fmt::format("CREATE TRIGGER {} AFTER UPDATE ON {} WHEN OLD.{} != NEW.{} AND (NEW.{} NOTNULL AND NOT ST_IsEmpty(NEW.{}))", name("update5"), t, i, i, c, c);
  out += nl + fmt::format("BEGIN DELETE FROM {} WHERE id = OLD.{};", r, i);
  out += nl16 + fmt::format("INSERT INTO {} VALUES (NEW.{}, {}); END;", r, i, box);
  out += nl + fmt::format("CREATE TRIGGER {} AFTER UPDATE ON {} WHEN OLD.{} != NEW.{} AND (NEW.{} ISNULL OR ST_IsEmpty(NEW.{}))", name("update4"), t, i, i, c, c);
  out += nl + fmt::format("BEGIN DELETE FROM {} WHERE id IN (OLD.{}, NEW.{}); END;", r, i, i);
  out += nl + fmt::format("CREATE TRIGGER {} AFTER DELETE ON {} WHEN old.{} NOT NULL", name("delete"), t, c);
  out += nl + fmt::format("BEGIN DELETE FROM {} WHERE id = OLD.{}; END;", r, i);
  return out;
}

bool is_multipoint(const std::optional<Geometry>& g) { return g && std::holds_alternative<MultiPoint>(*g); }

// A temporary file and its connection for one attempt.
struct Attempt {
  fs::path temporary;
  sqlite::Connection conn;
};

std::expected<Attempt, DataError> begin_attempt(const fs::path& target) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  auto tmp = create_temporary(dir);
  if (!tmp) return std::unexpected(tmp.error());
  auto c = sqlite::open(tmp->string(), sqlite::kOpenReadWrite | sqlite::kOpenCreate | sqlite::kOpenUri |
                                           sqlite::kOpenNoMutex);
  if (!c) {
    remove_quietly(*tmp);
    return std::unexpected(gpkg::prefix_error(c.error()));
  }
  return Attempt{*tmp, std::move(*c)};
}

void abandon(Attempt& a) {
  a.conn = sqlite::Connection();
  remove_quietly(a.temporary);
}

}  // namespace

std::string table_name_for(std::string_view layer_name) {
  std::string kept;
  for (size_t i = 0; i < layer_name.size();) {
    auto d = utf8::decode(layer_name, i);
    if (!(d.cp < 32 || (d.cp >= 127 && d.cp <= 159))) kept.append(layer_name.substr(i, d.len));
    i += d.len;
  }
  std::string name(text::trim(kept));
  if (name.empty()) return "layer";
  if (starts_with_ci(name, "gpkg_") || starts_with_ci(name, "sqlite_") || starts_with_ci(name, "rtree_"))
    return "layer_" + name;
  return name;
}

std::string free_column_name(std::string_view base, const std::vector<Field>& fields) {
  for (uint64_t n = 1;; ++n) {
    std::string candidate = fmt::format("{}_{}", base, n);
    bool used = false;
    for (const auto& f : fields)
      if (text::iequals_ascii(f.name, candidate)) used = true;
    if (!used) return candidate;
  }
}

std::expected<void, DataError> check_target(const fs::path& target) {
  for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path p = target.string() + std::string(suffix);
    struct stat st{};
    if (::lstat(p.c_str(), &st) == 0) return std::unexpected(cannot_replace(target));
    if (errno != ENOENT) return std::unexpected(io_error(errno));
  }
  return {};
}

std::expected<TablePlan, DataError> create_schema(const sqlite::Connection& c, const std::string& name,
                                                  GeometryKind kind, const std::vector<Field>& fields, const Crs& crs,
                                                  bool multipoint) {
  TablePlan p;
  p.table = table_name_for(name);
  p.has_geometry = kind != GeometryKind::Table;
  p.multipoint = multipoint;
  p.fields = fields;
  auto reserved = [&](std::string_view base) {
    for (const auto& f : fields)
      if (text::iequals_ascii(f.name, base)) return free_column_name(base, fields);
    return std::string(base);
  };
  const std::string id_column = reserved("fid");
  p.geometry_column = reserved("geom");
  std::vector<std::string> used = {id_column, p.geometry_column};
  for (const auto& f : fields) {
    std::string col = f.name;
    if (taken(col, used)) {
      for (uint64_t n = 1;; ++n) {
        col = fmt::format("{}_{}", f.name, n);
        if (!taken(col, used)) break;
      }
    }
    used.push_back(col);
    p.field_columns.push_back(col);
  }
  switch (kind) {
    case GeometryKind::Point: p.geometry_type = multipoint ? "MULTIPOINT" : "POINT"; break;
    case GeometryKind::Polyline: p.geometry_type = "MULTILINESTRING"; break;
    case GeometryKind::Polygon: p.geometry_type = "MULTIPOLYGON"; break;
    default: break;
  }
  p.srs_id = srs_id_of(crs);
  p.q_table = quote_identifier(p.table);
  p.q_geometry = quote_identifier(p.geometry_column);
  p.q_id = quote_identifier(id_column);
  p.q_rtree = quote_identifier("rtree_" + p.table + "_" + p.geometry_column);

  std::string columns = p.q_id + " INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL";
  if (p.has_geometry) columns += ", " + p.q_geometry + " " + p.geometry_type;
  for (size_t i = 0; i < fields.size(); ++i)
    columns += fmt::format(", {} {}", quote_identifier(p.field_columns[i]), sql_type(fields[i].ty));
  std::string batch = kPrologue;
  batch += fmt::format("CREATE TABLE {} ({});", p.q_table, columns);
  if (p.has_geometry) batch += fmt::format("CREATE VIRTUAL TABLE {} USING rtree(id, minx, maxx, miny, maxy);", p.q_rtree);
  if (auto r = sqlite::exec_batch(c, batch); !r) return std::unexpected(gpkg::prefix_error(r.error()));

  {
    auto st = sqlite::prepare(
        c,
        "INSERT INTO gpkg_spatial_ref_sys VALUES\n"
        "('Undefined cartesian SRS', -1, 'NONE', -1, 'undefined', 'undefined cartesian coordinate reference system'),\n"
        "('Undefined geographic SRS', 0, 'NONE', 0, 'undefined', 'undefined geographic coordinate reference system'),\n"
        "('WGS 84 geodetic', 4326, 'EPSG', 4326, ?1, 'longitude/latitude coordinates in decimal degrees on the WGS 84 "
        "spheroid')");
    if (!st) return std::unexpected(gpkg::prefix_error(st.error()));
    const SqlValue v[] = {std::string(kWgs84Wkt)};
    if (auto b = st->bind_all(v); !b) return std::unexpected(gpkg::prefix_error(b.error()));
    if (auto r = st->run(); !r) return std::unexpected(gpkg::prefix_error(r.error()));
  }
  if (p.srs_id != 4326) {
    auto st = sqlite::prepare(c, "INSERT INTO gpkg_spatial_ref_sys VALUES (?1, ?2, ?3, ?2, ?4, '')");
    if (!st) return std::unexpected(gpkg::prefix_error(st.error()));
    const bool epsg = crs.kind == Crs::Kind::Wgs84 || crs.kind == Crs::Kind::WebMercator ||
                      (crs.kind == Crs::Kind::Epsg && crs.code != 0);
    const SqlValue v[] = {crs.code_text(), int64_t{p.srs_id}, std::string(epsg ? "EPSG" : "NONE"),
                          crs.to_wkt().value_or("undefined")};
    if (auto b = st->bind_all(v); !b) return std::unexpected(gpkg::prefix_error(b.error()));
    if (auto r = st->run(); !r) return std::unexpected(gpkg::prefix_error(r.error()));
  }
  return p;
}

std::expected<FitStatus, DataError> insert_features(const sqlite::Connection& c, const TablePlan& p,
                                                    std::span<const Feature> features, bool keep_ids) {
  std::string columns = p.q_id, marks = "?";
  if (p.has_geometry) {
    columns += ", " + p.q_geometry;
    marks += ", ?";
  }
  for (const auto& col : p.field_columns) {
    columns += ", " + quote_identifier(col);
    marks += ", ?";
  }
  auto st = sqlite::prepare(c, fmt::format("INSERT INTO {} ({}) VALUES ({})", p.q_table, columns, marks));
  if (!st) return std::unexpected(gpkg::prefix_error(st.error()));
  std::optional<sqlite::Statement> rt;
  if (p.has_geometry) {
    auto r = sqlite::prepare(c, fmt::format("INSERT INTO {} VALUES (?1, ?2, ?3, ?4, ?5)", p.q_rtree));
    if (!r) return std::unexpected(gpkg::prefix_error(r.error()));
    rt = std::move(*r);
  }
  std::vector<SqlValue> params;
  for (const auto& f : features) {
    if (p.has_geometry && !p.multipoint && p.geometry_type == "POINT" && is_multipoint(f.geometry))
      return FitStatus::MultipointNeeded;
    params.clear();
    if (keep_ids) {
      if (f.id >= (uint64_t{1} << 63)) return FitStatus::IdsNotKept;
      params.emplace_back(static_cast<int64_t>(f.id));
    } else {
      params.emplace_back(sqlite::SqlNull{});
    }
    geom::Extent box = geom::Extent::empty();
    if (p.has_geometry) {
      if (!f.geometry) {
        params.emplace_back(sqlite::SqlNull{});
      } else {
        Geometry g = *f.geometry;
        if (p.multipoint)
          if (auto* pt = std::get_if<Point>(&g)) g = MultiPoint{{*pt}};
        box = geometry::bbox(g);
        auto wkb = geometry::to_wkb(g);
        params.emplace_back(sqlite::Blob{gpkg::encode_geometry(wkb, box, p.srs_id)});
      }
    }
    for (size_t i = 0; i < p.fields.size(); ++i)
      params.push_back(gpkg::value_to_sql(i < f.attrs.size() ? f.attrs[i] : Value(), p.fields[i].ty));
    if (auto r = st->reset(); !r) return std::unexpected(gpkg::prefix_error(r.error()));
    if (auto b = st->bind_all(params); !b) return std::unexpected(gpkg::prefix_error(b.error()));
    if (auto r = st->run(); !r) {
      if (keep_ids && r.error().code == 1555) return FitStatus::IdsNotKept;
      return std::unexpected(gpkg::prefix_error(r.error()));
    }
    if (p.has_geometry && f.geometry && box_ok(box)) {
      const SqlValue v[] = {c.last_insert_rowid(), box.min_x, box.max_x, box.min_y, box.max_y};
      if (auto r = rt->reset(); !r) return std::unexpected(gpkg::prefix_error(r.error()));
      if (auto b = rt->bind_all(v); !b) return std::unexpected(gpkg::prefix_error(b.error()));
      if (auto r = rt->run(); !r) return std::unexpected(gpkg::prefix_error(r.error()));
    }
  }
  return FitStatus::AllWritten;
}

std::expected<void, DataError> finish_table(const sqlite::Connection& c, const TablePlan& p,
                                            const geom::Extent& extent) {
  auto run = [&](std::string_view sql, std::span<const SqlValue> v) -> std::expected<void, DataError> {
    auto st = sqlite::prepare(c, sql);
    if (!st) return std::unexpected(gpkg::prefix_error(st.error()));
    if (auto b = st->bind_all(v); !b) return std::unexpected(gpkg::prefix_error(b.error()));
    if (auto r = st->run(); !r) return std::unexpected(gpkg::prefix_error(r.error()));
    return {};
  };
  const bool ok = box_ok(extent);
  auto num = [&](double d) -> SqlValue {
    if (ok) return d;
    return sqlite::SqlNull{};
  };
  const SqlValue contents[] = {p.table,
                               std::string(p.has_geometry ? "features" : "attributes"),
                               num(extent.min_x),
                               num(extent.min_y),
                               num(extent.max_x),
                               num(extent.max_y),
                               p.has_geometry ? SqlValue(int64_t{p.srs_id}) : SqlValue(sqlite::SqlNull{})};
  if (auto r = run("INSERT INTO gpkg_contents (table_name, data_type, identifier, min_x, min_y, max_x, max_y, srs_id) "
                   "VALUES (?1, ?2, ?1, ?3, ?4, ?5, ?6, ?7)",
                   contents);
      !r)
    return r;
  if (p.has_geometry) {
    const SqlValue cols[] = {p.table, p.geometry_column, p.geometry_type, int64_t{p.srs_id}};
    if (auto r = run("INSERT INTO gpkg_geometry_columns VALUES (?1, ?2, ?3, ?4, 0, 0)", cols); !r) return r;
    if (auto r = sqlite::exec_batch(c, trigger_batch(p)); !r) return std::unexpected(gpkg::prefix_error(r.error()));
    const SqlValue ext[] = {p.table, p.geometry_column};
    if (auto r = run(fmt::format("INSERT INTO gpkg_extensions VALUES (?1, ?2, 'gpkg_rtree_index', '{}', 'write-only')",
                                 kRtreeDefinition),
                     ext);
        !r)
      return r;
  }
  if (auto r = sqlite::exec_batch(c, "COMMIT;"); !r) return std::unexpected(gpkg::prefix_error(r.error()));
  return {};
}

std::expected<void, DataError> persist(sqlite::Connection c, const fs::path& temporary, const fs::path& target) {
  if (auto r = c.close(); !r) return std::unexpected(gpkg::prefix_error(r.error()));
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(errno));
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(io_error(err));
  }
  if (::close(fd) != 0) return std::unexpected(io_error(errno));
  if (auto r = check_target(target); !r) return r;
  int err = rename_no_replace(temporary, target);
  if (err == EEXIST) return std::unexpected(cannot_replace(target));
  if (err != 0) return std::unexpected(io_error(err));
  return {};
}

std::expected<void, DataError> write_dataset(const Dataset& d, const fs::path& target, const Crs& crs) {
  if (auto r = check_target(target); !r) return r;
  auto a = begin_attempt(target);
  if (!a) return std::unexpected(a.error());
  auto fail = [&](DataError e) -> std::expected<void, DataError> {
    abandon(*a);
    return std::unexpected(std::move(e));
  };
  bool multipoint = false;
  for (const auto& f : d.features())
    if (is_multipoint(f.geometry)) multipoint = true;
  auto plan = create_schema(a->conn, d.name, d.geometry_type, d.fields, crs, multipoint);
  if (!plan) return fail(plan.error());
  bool keep_ids = true;
  {
    std::unordered_set<uint64_t> seen;
    for (const auto& f : d.features())
      if (f.id >= (uint64_t{1} << 63) || !seen.insert(f.id).second) {
        keep_ids = false;
        break;
      }
  }
  auto st = insert_features(a->conn, *plan, d.features(), keep_ids);
  if (!st) return fail(st.error());
  if (*st != FitStatus::AllWritten)
    return fail(DataError::message("GeoPackage: a feature doesn't fit the table chosen for the layer"));
  if (auto r = finish_table(a->conn, *plan, d.extent()); !r) return fail(r.error());
  if (auto r = persist(std::move(a->conn), a->temporary, target); !r) return fail(r.error());
  return {};
}

std::expected<void, DataError> write_chunks(const std::string& name, GeometryKind kind,
                                            const std::vector<Field>& fields, const fs::path& target, const Crs& crs,
                                            const ProduceChunks& produce_chunks) {
  if (auto r = check_target(target); !r) return r;
  bool keep_ids = true;
  bool multipoint = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto a = begin_attempt(target);
    if (!a) return std::unexpected(a.error());
    std::optional<TablePlan> plan;
    geom::Extent extent = geom::Extent::empty();
    FitStatus status = FitStatus::AllWritten;
    ChunkVisitor visit = [&](std::span<const Feature> chunk) -> std::expected<void, DataError> {
      if (!plan) {
        bool mp = multipoint;
        for (const auto& f : chunk)
          if (is_multipoint(f.geometry)) mp = true;
        auto p = create_schema(a->conn, name, kind, fields, crs, mp);
        if (!p) return std::unexpected(p.error());
        plan = std::move(*p);
      }
      for (const auto& f : chunk) {
        if (!f.geometry) continue;
        geom::Extent b = geometry::bbox(*f.geometry);
        if (!box_ok(b)) continue;
        if (!box_ok(extent))
          extent = b;
        else
          extent.merge(b);
      }
      auto st = insert_features(a->conn, *plan, chunk, keep_ids);
      if (!st) return std::unexpected(st.error());
      status = *st;
      if (status != FitStatus::AllWritten) return std::unexpected(DataError::message("GeoPackage: starting again"));
      return {};
    };
    auto produced = produce_chunks(visit);
    if (status == FitStatus::MultipointNeeded || status == FitStatus::IdsNotKept) {
      if (status == FitStatus::MultipointNeeded) multipoint = true;
      if (status == FitStatus::IdsNotKept) keep_ids = false;
      abandon(*a);
      continue;
    }
    if (!produced) {
      abandon(*a);
      return std::unexpected(produced.error());
    }
    if (!plan) {
      auto p = create_schema(a->conn, name, kind, fields, crs, multipoint);
      if (!p) {
        abandon(*a);
        return std::unexpected(p.error());
      }
      plan = std::move(*p);
    }
    if (auto r = finish_table(a->conn, *plan, extent); !r) {
      abandon(*a);
      return r;
    }
    if (auto r = persist(std::move(a->conn), a->temporary, target); !r) {
      remove_quietly(a->temporary);
      return r;
    }
    return {};
  }
  return std::unexpected(DataError::message("GeoPackage: the export didn't settle on a table"));
}

}  // namespace tolvane::data::gpkg_write
