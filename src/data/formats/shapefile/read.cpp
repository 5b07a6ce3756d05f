#include "data/formats/shapefile/read.hpp"

#include <cmath>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "data/crs/projection.hpp"
#include "data/crs/wkt/to_proj.hpp"
#include "data/formats/shapefile/dbf.hpp"
#include "data/formats/shapefile/encoding.hpp"
#include "data/formats/shapefile/shp_record.hpp"
#include "data/geometry/each_point.hpp"
#include "data/io/import.hpp"

namespace tolvane::data::shapefile {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxSetFileBytes = 268'435'456;
constexpr int64_t kMaxRecordWords = 1'073'741'823;

DataError fail(std::string text) { return DataError::message(std::move(text)); }

using geometry::each_point;

GeometryKind kind_of(const Geometry& g) {
  if (std::holds_alternative<Point>(g) || std::holds_alternative<MultiPoint>(g)) return GeometryKind::Point;
  if (std::holds_alternative<MultiLineString>(g)) return GeometryKind::Polyline;
  return GeometryKind::Polygon;
}

// Whole numbers in a numeric column make it an integer column. Whole-number
// texts were read as exact integers; in a column that also holds fractions
// they become doubles like the rest.
void settle_whole_numbers(Dataset& ds) {
  for (size_t f = 0; f < ds.fields.size(); ++f) {
    if (ds.fields[f].ty != FieldType::Double) continue;
    bool any = false, whole = true;
    for (const Feature& feat : ds.features()) {
      if (f >= feat.attrs.size()) continue;
      if (feat.attrs[f].as_int()) any = true;
      if (const double* d = feat.attrs[f].as_float()) {
        any = true;
        if (!(std::fabs(*d) < 9e15) || std::trunc(*d) != *d) {
          whole = false;
          break;
        }
      }
    }
    if (!any) continue;
    if (whole) ds.fields[f].ty = FieldType::Integer;
    for (Feature& feat : ds.features_mut()) {
      if (f >= feat.attrs.size()) continue;
      if (const double* d = feat.attrs[f].as_float(); d && whole)
        feat.attrs[f] = Value(static_cast<int64_t>(*d));
      else if (const int64_t* i = feat.attrs[f].as_int(); i && !whole)
        feat.attrs[f] = Value(static_cast<double>(*i));
    }
  }
}

std::expected<std::string, DataError> read_limited(const fs::path& p) {
  std::error_code ec;
  uint64_t size = fs::file_size(p, ec);
  if (ec) return std::unexpected(DataError::from_io(IoError{ec, {}, false}));
  if (size > kMaxSetFileBytes)
    return std::unexpected(fail(fmt::format("Shapefile: {} is too large ({} bytes)", p.string(), size)));
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected(DataError::from_io(IoError{std::error_code(errno ? errno : EACCES, std::system_category()), {}, false}));
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (in.bad()) return std::unexpected(DataError::from_io(IoError{std::make_error_code(std::errc::io_error), {}, false}));
  return bytes;
}

std::optional<fs::path> sidecar(const fs::path& shp, std::initializer_list<const char*> exts) {
  for (const char* e : exts) {
    fs::path p = shp;
    p.replace_extension(e);
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

}  // namespace

std::expected<io::ImportedLayer, DataError> read(const ShapefileSet& set) {
  io::ImportedLayer out;
  std::vector<std::string>& notes = out.notes;

  // 1. Text encoding.
  DbfEncoding encoding = text_encoding(set.cpg, dbf_ldid(set.dbf), notes);
  TextDecoder decoder(encoding);

  // 3. The dBase table.
  auto table = read_dbf_header(set.dbf, decoder);
  if (!table) return std::unexpected(fail("Shapefile: the .dbf: " + table.error()));

  // 4. The main file header and the index.
  const std::string_view shp = set.shp;
  if (shp.size() < 100)
    return std::unexpected(fail(fmt::format("Shapefile: the .shp is {} bytes, too short for its header", shp.size())));
  if (read_i32_be(shp, 0) != 9994) return std::unexpected(fail("Shapefile: the .shp does not start with file code 9994"));
  const int32_t declared_words = read_i32_be(shp, 24);
  if (declared_words < 0) return std::unexpected(fail("Shapefile: the .shp declares a negative file length"));
  const uint64_t shp_end = std::min<uint64_t>(static_cast<uint64_t>(declared_words) * 2, shp.size());
  std::optional<uint64_t> index_entries;
  if (set.shx) {
    std::string_view shx = *set.shx;
    if (shx.size() < 100) return std::unexpected(fail("Shapefile: the .shx is too short for its header"));
    if (read_i32_be(shx, 0) != 9994) return std::unexpected(fail("Shapefile: the .shx does not start with file code 9994"));
    int32_t words = read_i32_be(shx, 24);
    if (words < 50) return std::unexpected(fail("Shapefile: the .shx declares a file length shorter than its header"));
    uint64_t declared = (static_cast<uint64_t>(words) * 2 - 100) / 8;
    index_entries = std::min<uint64_t>(declared, (shx.size() - 100) / 8);
  }

  // 5. Fields.
  std::vector<Field> fields;
  for (const DbfField& f : table->fields) fields.push_back(Field{f.name, dbf_field_type(f.type)});
  Dataset ds(set.name, GeometryKind::Table, std::move(fields));

  // 6. Coordinate system.
  std::optional<crs::Projection> projection;
  if (set.crs) {
    auto p = set.crs->projection();
    if (!p) return std::unexpected(fail(p.error()));
    if (set.crs->kind != Crs::Kind::Wgs84) projection = std::move(*p);
    ds.crs = set.crs;
  } else if (set.prj) {
    auto parsed = crs::wkt::to_proj(*set.prj);
    if (!parsed) {
      notes.push_back(fmt::format("the .prj file: {}; coordinates are read as longitude/latitude", parsed.error()));
    } else {
      if (parsed->note) notes.push_back(fmt::format("the .prj file: {}", *parsed->note));
      if (parsed->crs.kind != Crs::Kind::Wgs84) {
        auto p = parsed->crs.projection();
        if (!p) {
          notes.push_back(fmt::format("the .prj file: {}; coordinates are read as longitude/latitude", p.error()));
        } else {
          projection = std::move(*p);
          ds.crs = parsed->crs;
        }
      }
    }
  }

  // 7-10. Shapes and rows in step.
  // A .dbf cut short still has its shapes in the .shp: they are kept, without
  // attributes, and said, rather than dropped with the missing rows.
  const uint64_t rows = dbf_records_present(*table, set.dbf.size());
  const uint64_t declared = rows + dbf_records_cut_off(*table, set.dbf.size());
  uint64_t unreadable = 0, zm = 0, converted = 0, failed = 0, without_row = 0;
  std::optional<GeometryKind> first_kind;
  uint64_t pos = 100;
  std::vector<Value> values;
  for (uint64_t n = 0;; ++n) {
    if (n >= declared) break;
    std::optional<uint64_t> record_at;
    if (index_entries) {
      if (n >= *index_entries) break;
      int32_t offset_words = read_i32_be(*set.shx, 100 + 8 * static_cast<size_t>(n));
      if (offset_words >= 0 && offset_words <= kMaxRecordWords) record_at = static_cast<uint64_t>(offset_words) * 2;
    } else {
      if (pos + 8 > shp_end) break;
      record_at = pos;
    }

    // The shape at this position.
    ShapeDecode decoded;  // unreadable until read
    int32_t type = -1;
    bool stop_after = false;
    if (record_at && *record_at + 8 <= shp.size()) {
      int32_t words = read_i32_be(shp, static_cast<size_t>(*record_at + 4));
      if (words < 0 || words > kMaxRecordWords) {
        if (!index_entries) stop_after = true;
      } else {
        uint64_t len = static_cast<uint64_t>(words) * 2;
        uint64_t start = *record_at + 8;
        if (!index_entries) pos = start + len;
        if (start + len <= shp.size()) {
          std::string_view content = shp.substr(static_cast<size_t>(start), static_cast<size_t>(len));
          if (content.size() >= 4) type = read_i32_le(content, 0);
          decoded = shp_record::geometry(content);
        } else if (!index_entries) {
          stop_after = true;
        }
      }
    } else if (!index_entries) {
      break;
    }

    RowStatus row = RowStatus::Ok;
    if (n < rows) {
      row = read_dbf_row(set.dbf, *table, n, decoder, values);
    } else {
      values.assign(table->fields.size(), Value());
      if (decoded.status != ShapeDecode::Status::Unreadable) ++without_row;
    }
    if (row == RowStatus::Deleted) {
      if (stop_after) break;
      continue;
    }
    if (row == RowStatus::Unreadable || decoded.status == ShapeDecode::Status::Unreadable) {
      ++unreadable;
      if (stop_after) break;
      continue;
    }
    if (shape_has_zm(type)) ++zm;
    std::optional<Geometry> geometry = std::move(decoded.geometry);
    if (geometry) {
      if (!first_kind) first_kind = kind_of(*geometry);
      if (projection) {
        bool ok = true;
        each_point(*geometry, [&](Point& p) {
          auto xy = projection->inverse(p.x, p.y);
          if (xy && std::isfinite(xy->first) && std::isfinite(xy->second)) {
            p = Point{xy->first, xy->second};
          } else {
            ok = false;
            p = Point{NAN, NAN};
          }
        });
        if (ok) {
          ++converted;
        } else {
          ++failed;
          geometry.reset();
        }
      }
    }
    ds.push_feature(std::move(geometry), std::move(values));
    values = {};
    if (stop_after) break;
  }

  // 11. After the last position.
  ds.note_zm_dropped(zm, notes);
  uint64_t counts[3] = {0, 0, 0};
  for (const Feature& f : ds.features())
    if (f.geometry) ++counts[static_cast<size_t>(kind_of(*f.geometry))];
  size_t best = 0;
  for (size_t k = 1; k < 3; ++k)
    if (counts[k] >= counts[best]) best = k;
  if (counts[best] > 0)
    ds.geometry_type = static_cast<GeometryKind>(best);
  else
    ds.geometry_type = (failed > 0 && first_kind) ? *first_kind : GeometryKind::Table;
  settle_whole_numbers(ds);
  geom::Extent box = ds.extent();
  if (box.is_valid() && (box.min_x < -180.5 || box.max_x > 180.5 || box.min_y < -90.5 || box.max_y > 90.5))
    notes.push_back(
        "coordinates are not longitude/latitude; Tarnwick reads them as WGS 84 and they may draw out of place");
  if (unreadable > 0) notes.push_back(fmt::format("{} shapes were unreadable or unsupported", unreadable));
  if (without_row > 0)
    notes.push_back(fmt::format("the .dbf is cut short: it holds {} of its {} records, so {} shapes have no attributes",
                                rows, declared, without_row));
  if (failed > 0) {
    if (converted == 0)
      notes.push_back(
          "no shape could be converted to longitude/latitude: the .prj doesn't seem to match the coordinates");
    else
      notes.push_back(fmt::format("{} shapes couldn't be converted to longitude/latitude and have no geometry", failed));
    ds.crs_incomplete = true;
  }
  out.dataset = std::move(ds);
  out.skipped = unreadable;
  return out;
}

std::expected<io::ImportedLayer, DataError> read_file(const fs::path& shp_path, std::optional<Crs> crs) {
  ShapefileSet set;
  set.name = io::layer_name_of(shp_path.string());
  set.crs = crs;
  auto dbf_path = sidecar(shp_path, {"dbf", "DBF", "Dbf"});
  if (!dbf_path) {
    fs::path expected = shp_path;
    expected.replace_extension("dbf");
    return std::unexpected(fail(fmt::format("Shapefile: {} is missing", expected.string())));
  }
  auto shp = read_limited(shp_path);
  if (!shp) return std::unexpected(shp.error());
  auto dbf = read_limited(*dbf_path);
  if (!dbf) return std::unexpected(dbf.error());
  std::optional<std::string> shx;
  if (auto shx_path = sidecar(shp_path, {"shx", "SHX", "Shx"})) {
    auto bytes = read_limited(*shx_path);
    if (!bytes) return std::unexpected(bytes.error());
    shx = std::move(*bytes);
  }
  set.shp = *shp;
  set.dbf = *dbf;
  if (shx) set.shx = std::string_view(*shx);
  set.prj = io::read_prj_sidecar(shp_path);
  std::vector<std::string> cpg_notes;
  set.cpg = read_cpg(shp_path, cpg_notes);
  auto out = read(set);
  if (out && !cpg_notes.empty()) out->notes.insert(out->notes.begin(), cpg_notes.begin(), cpg_notes.end());
  return out;
}

}  // namespace tolvane::data::shapefile
