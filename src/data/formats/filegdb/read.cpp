#include "data/formats/filegdb/read.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "data/crs/epsg.hpp"
#include "data/crs/projection.hpp"
#include "data/crs/registry.hpp"
#include "data/crs/reproject.hpp"
#include "data/crs/wkt/to_proj.hpp"
#include "data/formats/csv/records.hpp"
#include "data/formats/filegdb/shape.hpp"
#include "data/formats/filegdb/table.hpp"
#include "data/text.hpp"

namespace tolvane::data::filegdb {
namespace {

namespace fs = std::filesystem;

std::string table_file(uint64_t id, std::string_view ext) { return fmt::format("a{:08x}.{}", id, ext); }

std::optional<FieldType> field_type(uint8_t code) {
  switch (code) {
    case 0: case 1: case 6: case 13: return FieldType::Integer;
    case 2: case 3: return FieldType::Double;
    case 4: case 5: case 10: case 11: case 12: case 14: case 15: case 16: return FieldType::Text;
    default: return std::nullopt;
  }
}

// An EPSG code, else an Esri code registered as a run-time definition.
std::optional<Crs> from_wkid(uint32_t wkid) {
  if (auto c = crs::from_epsg_code(wkid)) return c;
  auto text = crs::proj_text_for_esri(wkid);
  if (!text) return std::nullopt;
  auto registered = crs::register_definition(crs::CrsDefinition{std::string(*text), fmt::format("ESRI:{}", wkid), {}, {}, {}}, false);
  if (!registered) return std::nullopt;
  return *registered;
}

// The table's system: the catalogue's WKID when usable, else the geometry
// field's text; none for longitude/latitude.
std::optional<crs::CrsTransform> table_crs(std::optional<uint32_t> wkid, const std::optional<SpatialReference>& sr,
                                           std::vector<std::string>& notes) {
  if (wkid) {
    if (auto c = from_wkid(*wkid)) {
      if (auto p = c->projection()) {
        if (c->kind == Crs::Kind::Wgs84) return std::nullopt;
        return crs::CrsTransform{*c, std::move(*p)};
      }
    }
  }
  if (!sr || sr->wkt.empty() || sr->wkt[0] == '{') return std::nullopt;
  auto parsed = crs::wkt::to_proj(sr->wkt);
  if (!parsed) {
    notes.push_back(fmt::format("coordinate system: {}; coordinates are read as longitude/latitude", parsed.error()));
    return std::nullopt;
  }
  if (parsed->note) notes.push_back("coordinate system: " + *parsed->note);
  auto p = parsed->crs.projection();
  if (!p) {
    notes.push_back(fmt::format("coordinate system: {}; coordinates are read as longitude/latitude", p.error()));
    return std::nullopt;
  }
  if (parsed->crs.kind == Crs::Kind::Wgs84) return std::nullopt;
  return crs::CrsTransform{parsed->crs, std::move(*p)};
}

// The number inside the first element of that name: "<WKID>3857</WKID>".
std::optional<uint32_t> element_number(std::string_view xml, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  size_t at = xml.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = xml.substr(at + open.size());
  rest = text::trim(rest.substr(0, rest.find('<')));
  if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
  if (rest.empty() || rest.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Item names with their WKIDs from "GDB_Items"; empty on any failure.
std::vector<std::pair<std::string, uint32_t>> read_items(const FileReader& files, const CatalogEntry& entry) {
  std::vector<std::pair<std::string, uint32_t>> out;
  auto t = files(fmt::format("a{:08x}.gdbtable", entry.object_id));
  auto x = files(fmt::format("a{:08x}.gdbtablx", entry.object_id));
  if (!t || !x || !*t || !*x) return out;
  auto schema = read_fields(**t);
  auto rows = schema ? read_row_index(**x) : std::unexpected(schema.error());
  if (!schema || !rows) return out;
  std::optional<size_t> name_field, definition_field;
  for (size_t i = 0; i < schema->fields.size(); ++i) {
    if (!name_field && schema->fields[i].name == "Name") name_field = i;
    if (!definition_field && schema->fields[i].name == "Definition") definition_field = i;
  }
  if (!name_field || !definition_field) return out;
  for (const auto& e : *rows) {
    auto values = read_row(*schema, **t, e.offset);
    if (!values) continue;
    const std::string* name = (*values)[*name_field].value.as_text();
    const std::string* xml = (*values)[*definition_field].value.as_text();
    if (!name || !xml) continue;
    auto wkid = element_number(*xml, "LatestWKID");
    if (!wkid) wkid = element_number(*xml, "WKID");
    if (wkid) out.emplace_back(*name, *wkid);
  }
  return out;
}

std::optional<double> as_number(const Value& v) {
  if (const auto* i = v.as_int()) return static_cast<double>(*i);
  if (const auto* d = v.as_float()) return std::isfinite(*d) ? std::optional<double>(*d) : std::nullopt;
  if (const auto* t = v.as_text()) {
    auto n = text::parse_number(text::trim(*t));
    if (n && std::isfinite(*n)) return n;
    return std::nullopt;
  }
  if (const auto* b = v.as_bool()) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

}  // namespace

bool is_gdb_path(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  size_t cut = path.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (last == "..") return false;
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = last.substr(dot + 1);
  return csv::is_valid_utf8(ext) && text::ascii_lower(ext) == "gdb";
}

bool is_gdb_folder(const fs::path& path) {
  if (!is_gdb_path(path.string())) return false;
  std::error_code ec;
  return fs::is_regular_file(path / "a00000001.gdbtable", ec);
}

std::string display_name(const fs::path& folder) {
  std::string s = folder.string();
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  std::string last = fs::path(s).filename().string();
  if (last.empty() || !csv::is_valid_utf8(last)) return "geodatabase";
  size_t dot = last.rfind('.');
  return (dot == std::string::npos || dot == 0) ? last : last.substr(0, dot);
}

std::expected<std::optional<std::string>, DataError> read_folder_file(const fs::path& folder, const std::string& name) {
  fs::path p = folder / name;
  std::error_code ec;
  auto status = fs::status(p, ec);
  if (status.type() == fs::file_type::not_found) return std::optional<std::string>{};
  if (ec) return std::unexpected(DataError::from_io(IoError{ec, {}, false}));
  uint64_t size = fs::file_size(p, ec);
  if (ec) return std::unexpected(DataError::from_io(IoError{ec, {}, false}));
  if (size > 2'147'483'648ull) return std::unexpected(DataError::unsupported_file_type(name + " is too large to read here"));
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected(DataError::from_io(IoError::from_os(errno ? errno : EIO)));
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (static_cast<uint64_t>(in.gcount()) != size)
    return std::unexpected(DataError::from_io(IoError::from_kind(std::errc::io_error)));
  return std::optional<std::string>(std::move(bytes));
}

std::expected<std::optional<TableRead>, DataError> read_table(const std::string& name, std::string_view table,
                                                              std::string_view index, std::optional<uint32_t> wkid) {
  auto schema = read_fields(table);
  if (!schema) return std::unexpected(schema.error());
  auto rows = read_row_index(index);
  if (!rows) return std::unexpected(rows.error());
  std::optional<size_t> geometry_field;
  for (size_t i = 0; i < schema->fields.size(); ++i)
    if (schema->fields[i].type == 7) {
      geometry_field = i;
      break;
    }
  GeometryKind kind = GeometryKind::Table;
  if (geometry_field) {
    switch (schema->geometry) {
      case TableGeometry::None: kind = GeometryKind::Table; break;
      case TableGeometry::Point: case TableGeometry::MultiPoint: kind = GeometryKind::Point; break;
      case TableGeometry::Polyline: kind = GeometryKind::Polyline; break;
      case TableGeometry::Polygon: case TableGeometry::MultiPatch: kind = GeometryKind::Polygon; break;
      case TableGeometry::Other:
        return std::unexpected(DataError::unsupported_file_type(fmt::format("geometry type {}", schema->geometry_code)));
    }
  }
  TableRead out;
  std::optional<crs::CrsTransform> transform;
  if (geometry_field) transform = table_crs(wkid, schema->spatial_reference, out.notes);
  std::vector<Field> fields;
  std::vector<size_t> source;  // schema field of each dataset field
  for (size_t i = 0; i < schema->fields.size(); ++i) {
    const auto& f = schema->fields[i];
    auto ty = field_type(f.type);
    if (!ty) continue;
    Field field{f.name, *ty};
    if (!f.alias.empty() && f.alias != f.name) field.alias = f.alias;
    fields.push_back(std::move(field));
    source.push_back(i);
  }
  if (rows->empty() && fields.empty()) return std::optional<TableRead>{};
  const bool multipatch_table = geometry_field && schema->geometry == TableGeometry::MultiPatch;
  if (multipatch_table) {
    // Heights of the footprints, under names the table's own fields leave free.
    for (std::string_view base : {"z_min", "z_max", "height"}) {
      auto taken = [&](std::string_view n) {
        return std::any_of(fields.begin(), fields.end(), [&](const Field& f) { return text::iequals_ascii(f.name, n); });
      };
      std::string chosen(base);
      for (int i = 1; taken(chosen) && i <= 99; ++i) chosen = fmt::format("{}_{}", base, i);
      fields.push_back(Field{chosen, FieldType::Double});
    }
  }
  Dataset ds(name, kind, std::move(fields));
  if (transform) ds.crs = transform->crs;
  const bool zm = geometry_field && (schema->has_m || (schema->has_z && schema->geometry != TableGeometry::MultiPatch));
  uint64_t curves = 0, with_geometry = 0, outside = 0;
  uint64_t no_faces = 0, not_merged = 0, no_footprint = 0;
  uint64_t budget = kMultipatchBudget;
  const SpatialReference sr = schema->spatial_reference.value_or(SpatialReference{});
  for (const auto& entry : *rows) {
    auto values = read_row(*schema, table, entry.offset);
    if (!values) {
      ++out.unreadable;
      continue;
    }
    std::vector<Value> attrs;
    attrs.reserve(source.size());
    for (size_t s : source) {
      if (schema->fields[s].type == 6)
        attrs.emplace_back(static_cast<int64_t>(std::min<uint64_t>(entry.object_id, INT64_MAX)));
      else
        attrs.push_back(std::move((*values)[s].value));
    }
    std::optional<Geometry> geometry;
    if (geometry_field && (*values)[*geometry_field].blob) {
      auto [at, len] = *(*values)[*geometry_field].blob;
      DecodedShape shape = decode_shape(table.substr(at, len), sr, budget);
      if (shape.unreadable) {
        ++out.unreadable;
      } else {
        curves += shape.curves;
        if (shape.geometry || shape.multipatch) ++with_geometry;
        if (shape.geometry) geometry = std::move(shape.geometry);
        if (shape.multipatch) {
          if (shape.footprint == FootprintStatus::NoFacesFromAbove) ++no_faces;
          if (shape.footprint == FootprintStatus::NotMerged) ++not_merged;
          if (shape.footprint == FootprintStatus::NoFootprint) ++no_footprint;
          if (multipatch_table && shape.height_range) {
            auto [low, high] = *shape.height_range;
            attrs.resize(source.size() + 3, Value(Null{}));
            attrs[source.size()] = Value(low);
            attrs[source.size() + 1] = Value(high);
            attrs[source.size() + 2] = Value(high - low);
          }
        }
      }
    }
    if (geometry && transform && transform->projection) {
      geometry = crs::transform_geometry(*transform, std::move(*geometry));
      if (!geometry) ++outside;
    }
    ds.push_feature(std::move(geometry), std::move(attrs));
  }
  if (curves) out.notes.push_back(fmt::format("{} curved segments are drawn as straight lines", curves));
  if (outside)
    out.notes.push_back(fmt::format(
        "{} features have coordinates outside their coordinate system: they are kept without geometry", outside));
  if (zm && with_geometry) ds.note_zm_dropped(with_geometry, out.notes);
  if (multipatch_table)
    out.notes.push_back(
        "3D multipatches are drawn as their footprints, with their lowest and highest Z in z_min and z_max, and the "
        "difference in height");
  if (no_footprint)
    out.notes.push_back(fmt::format("{} multipatches have no footprint (their points don't outline an area: fewer than "
                                    "three, all on one line, or not finite numbers): they are kept without geometry",
                                    no_footprint));
  if (no_faces)
    out.notes.push_back(
        fmt::format("{} multipatches with no faces seen from above are drawn as the outline of their points", no_faces));
  if (not_merged)
    out.notes.push_back(
        fmt::format("{} multipatches whose faces couldn't be merged are drawn as the outline of their points", not_merged));
  out.dataset = std::move(ds);
  return std::optional<TableRead>(std::move(out));
}

std::expected<std::vector<CatalogEntry>, DataError> read_catalog(std::string_view display, std::string_view table,
                                                                 std::string_view index) {
  auto schema = read_fields(table);
  if (!schema) return std::unexpected(schema.error());
  auto rows = read_row_index(index);
  if (!rows) return std::unexpected(rows.error());
  std::optional<size_t> name_field, format_field;
  for (size_t i = 0; i < schema->fields.size(); ++i) {
    if (!name_field && text::iequals_ascii(schema->fields[i].name, "Name")) name_field = i;
    if (!format_field && text::iequals_ascii(schema->fields[i].name, "FileFormat")) format_field = i;
  }
  if (!name_field) return std::unexpected(DataError::message(fmt::format("{}: the system catalog has no Name field", display)));
  std::vector<CatalogEntry> out;
  for (const auto& e : *rows) {
    auto values = read_row(*schema, table, e.offset);
    if (!values) continue;
    const std::string* n = (*values)[*name_field].value.as_text();
    if (!n) continue;
    CatalogEntry entry{*n, e.object_id, std::nullopt};
    if (format_field) entry.file_format = as_number((*values)[*format_field].value);
    out.push_back(std::move(entry));
  }
  return out;
}

std::expected<std::vector<std::string>, DataError> list_tables(const fs::path& folder) {
  const std::string display = display_name(folder);
  std::string files[2];
  const char* names[2] = {"a00000001.gdbtable", "a00000001.gdbtablx"};
  for (int i = 0; i < 2; ++i) {
    auto f = read_folder_file(folder, names[i]);
    if (!f) return std::unexpected(f.error());
    if (!*f) return std::unexpected(DataError::message(fmt::format("{}: not a File Geodatabase (no {})", display, names[i])));
    files[i] = std::move(**f);
  }
  auto catalog = read_catalog(display, files[0], files[1]);
  if (!catalog) return std::unexpected(catalog.error());
  std::vector<std::string> out;
  for (const auto& e : *catalog) {
    if (e.name.starts_with("GDB_") || (e.file_format && *e.file_format != 0 && *e.file_format != 1)) continue;
    if (out.size() == 512) break;
    out.push_back(e.name);
  }
  return out;
}

std::expected<GeodatabaseRead, DataError> open(std::string_view display, const FileReader& files,
                                               const std::optional<std::string>& wanted) {
  auto table = files("a00000001.gdbtable");
  if (!table) return std::unexpected(table.error());
  if (!*table) return std::unexpected(DataError::message(fmt::format("{}: not a File Geodatabase (no system catalog)", display)));
  auto index = files("a00000001.gdbtablx");
  if (!index) return std::unexpected(index.error());
  if (!*index) return std::unexpected(DataError::message(fmt::format("{}: the system catalog has no row index", display)));
  auto catalog = read_catalog(display, **table, **index);
  if (!catalog) return std::unexpected(catalog.error());
  std::vector<std::pair<std::string, uint32_t>> items;
  for (const auto& e : *catalog)
    if (e.name == "GDB_Items") {
      items = read_items(files, e);
      break;
    }
  GeodatabaseRead out;
  int budget = 512;
  for (const auto& e : *catalog) {
    if (e.name.starts_with("GDB_") || (e.file_format && *e.file_format != 0 && *e.file_format != 1)) continue;
    if (budget-- == 0) break;
    if (wanted && !text::iequals_ascii(*wanted, e.name)) continue;
    if (e.file_format && *e.file_format == 1) {
      out.unreadable.emplace_back(e.name, "it is compressed");
      continue;
    }
    const std::string tname = table_file(e.object_id, "gdbtable"), xname = table_file(e.object_id, "gdbtablx");
    auto t = files(tname);
    if (!t) {
      out.unreadable.emplace_back(e.name, t.error().fmt());
      continue;
    }
    auto x = files(xname);
    if (!x) {
      out.unreadable.emplace_back(e.name, x.error().fmt());
      continue;
    }
    if (!*t || !*x) {
      out.unreadable.emplace_back(e.name, (!*t && !*x) ? fmt::format("its files {} and {} are missing", tname, xname)
                                                       : fmt::format("its file {} is missing", !*t ? tname : xname));
      continue;
    }
    // A WKID hint counts when every item of the table's name agrees on it.
    std::optional<uint32_t> hint;
    bool agreed = true;
    for (const auto& [item, wkid] : items) {
      if (!text::iequals_ascii(item, e.name)) continue;
      if (hint && *hint != wkid) agreed = false;
      if (!hint) hint = wkid;
    }
    if (!agreed) hint.reset();
    auto read = read_table(e.name, **t, **x, hint);
    if (!read) {
      out.unreadable.emplace_back(e.name, read.error().fmt());
      continue;
    }
    if (*read) out.tables.push_back(std::move(**read));
  }
  if (out.tables.empty()) {
    if (!out.unreadable.empty())
      return std::unexpected(DataError::unsupported_file_type(
          fmt::format("{}: {}: {}", display, out.unreadable[0].first, out.unreadable[0].second)));
    if (wanted) return std::unexpected(DataError::message(fmt::format("{}: no layer '{}'", display, *wanted)));
    return std::unexpected(DataError::message(fmt::format("{}: no feature classes or tables", display)));
  }
  std::vector<std::string> seen;
  for (auto& t : out.tables) {
    std::vector<std::string> kept;
    for (auto& n : t.notes)
      if (std::find(seen.begin(), seen.end(), n) == seen.end()) kept.push_back(n);
    for (const auto& n : t.notes) seen.push_back(n);
    t.notes = std::move(kept);
  }
  return out;
}

std::expected<GeodatabaseRead, DataError> open_folder(const fs::path& folder, const std::optional<std::string>& table) {
  auto read = open(display_name(folder), [&](const std::string& name) { return read_folder_file(folder, name); }, table);
  if (read)
    for (auto& t : read->tables) t.dataset.source = folder.string();
  return read;
}

}  // namespace tolvane::data::filegdb
