// Attribute values, fields, coordinate systems, datasets and layer sources as
// the project file stores them.
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/crs/registry.hpp"
#include "map/json_forms.hpp"
#include "map/records/records.hpp"

namespace tolvane::map::records {
namespace {

constexpr std::string_view kValueNames[] = {"Null", "Int", "Float", "Text", "Bool"};
constexpr bool kValueContent[] = {false, true, true, true, true};
constexpr std::string_view kCrsNames[] = {"LonLat", "WebMercator", "Epsg", "Proj"};
constexpr bool kCrsContent[] = {false, false, true, true};
constexpr bool kCrsStruct[] = {false, false, false, true};
constexpr std::string_view kFieldTypes[] = {"Integer", "Double", "Text", "Boolean"};
constexpr std::string_view kGeometryKinds[] = {"Point", "Polyline", "Polygon", "None"};
constexpr std::string_view kFamilies[] = {"Points", "Lines", "Polygons"};

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::vector<uint8_t>& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += kB64[(n >> k) & 63];
  }
  if (i < bytes.size()) {
    uint32_t n = uint32_t{bytes[i]} << 16;
    if (i + 1 < bytes.size()) n |= uint32_t{bytes[i + 1]} << 8;
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kB64[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> unbase64(std::string_view s) {
  if (s.size() % 4) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(s.size() / 4 * 3);
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  for (size_t i = 0; i < s.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i + k];
      if (c == '=' && i + 4 == s.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;
      v[k] = val(c);
      if (v[k] < 0) return std::nullopt;
    }
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

void write_field(const data::Field& f, std::string& out) {
  Obj o(out);
  o.text("name", f.name);
  o.text("ty", kFieldTypes[static_cast<size_t>(f.ty)]);
  o.opt_text("alias", f.alias);
  o.end();
}

data::Field read_field(Reader& r) {
  static constexpr FieldSpec kFields[] = {{"name", FieldKind::Required}, {"ty", FieldKind::Required},
                                          {"alias", FieldKind::Optional}};
  data::Field f;
  r.record("struct Field", kFields, [&](size_t i) {
    if (i == 0) f.name = r.text();
    if (i == 1) f.ty = static_cast<data::FieldType>(r.unit_enum(kFieldTypes));
    if (i == 2) f.alias = r.opt_text();
  });
  return f;
}

data::Feature read_feature_impl(Reader& r) {
  static constexpr FieldSpec kFields[] = {{"id", FieldKind::Required}, {"geometry", FieldKind::Optional},
                                          {"attrs", FieldKind::Required}};
  data::Feature f;
  r.record("struct Feature", kFields, [&](size_t i) {
    if (i == 0) f.id = r.u64();
    if (i == 1) {
      if (r.take_null()) return;
      size_t at = r.pos();
      auto j = r.value();
      auto g = json_forms::read_geometry(j);
      if (!g) r.fail_at(at, g.error());
      f.geometry = std::move(*g);
    }
    if (i == 2) r.list([&] { f.attrs.push_back(read_value(r)); });
  });
  return f;
}

void write_feature_impl(const data::Feature& f, std::string& out) {
  out += "{\"id\":";
  out += std::to_string(f.id);
  out += ",\"geometry\":";
  if (f.geometry) {
    json_forms::write_geometry(*f.geometry, out);
  } else {
    out += "null";
  }
  out += ",\"attrs\":[";
  for (size_t i = 0; i < f.attrs.size(); ++i) {
    if (i) out += ',';
    write_value(f.attrs[i], out);
  }
  out += "]}";
}

void write_origin_family(Obj& o, uint8_t family) { o.text("family", kFamilies[family < 3 ? family : 0]); }
void write_origin_family(Obj& o, const std::optional<uint8_t>& family) {
  if (family) write_origin_family(o, *family);
  else o.null("family");
}

std::optional<uint8_t> read_family(Reader& r) {
  if (r.take_null()) return std::nullopt;
  return static_cast<uint8_t>(r.unit_enum(kFamilies));
}

void write_table_origin_impl(const TableOrigin& t, std::string& out) {
  Obj o(out);
  o.text("database", t.database);
  o.text("table", t.table);
  write_origin_family(o, t.family);
  o.opt_text("crs", t.crs);
  o.end();
}

TableOrigin read_table_origin_impl(Reader& r, std::string_view name) {
  static constexpr FieldSpec kFields[] = {{"database", FieldKind::Required}, {"table", FieldKind::Required},
                                          {"family"}, {"crs"}};
  TableOrigin t;
  r.record(name, kFields, [&](size_t i) {
    if (i == 0) t.database = r.text();
    if (i == 1) t.table = r.text();
    if (i == 2) t.family = read_family(r);
    if (i == 3) t.crs = r.opt_text();
  });
  return t;
}

}  // namespace

std::string base64_text(const std::vector<uint8_t>& bytes) { return base64(bytes); }

std::optional<std::vector<uint8_t>> base64_bytes(std::string_view text, bool canonical) {
  auto out = unbase64(text);
  if (!out || !canonical || text.empty()) return out;
  // The bits of the last group that no byte uses must be zero.
  auto val = [](char c) -> unsigned {
    const char* p = std::char_traits<char>::find(kB64, 64, c);
    return p ? static_cast<unsigned>(p - kB64) : 0u;
  };
  const size_t n = text.size();
  if (text[n - 2] == '=' && (val(text[n - 3]) & 15) != 0) return std::nullopt;
  if (text[n - 2] != '=' && text[n - 1] == '=' && (val(text[n - 2]) & 3) != 0) return std::nullopt;
  return out;
}

data::Feature read_feature(Reader& r) { return read_feature_impl(r); }
void write_table_origin(const TableOrigin& t, std::string& out) { write_table_origin_impl(t, out); }
TableOrigin read_table_origin(Reader& r, std::string_view name) { return read_table_origin_impl(r, name); }
void write_feature(const data::Feature& f, std::string& out) { write_feature_impl(f, out); }

void write_value(const data::Value& v, std::string& out) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, data::Null>) {
          out += "\"Null\"";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out += "{\"Int\":" + std::to_string(x) + "}";
        } else if constexpr (std::is_same_v<T, double>) {
          out += "{\"Float\":";
          format_f64(x, out);
          out += '}';
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += "{\"Text\":";
          write_text(x, out);
          out += '}';
        } else {
          out += x ? "{\"Bool\":true}" : "{\"Bool\":false}";
        }
      },
      v.v);
}

data::Value read_value(Reader& r) {
  data::Value v;
  r.tagged_enum(kValueNames, kValueContent, [&](size_t i) {
    switch (i) {
      case 1: v = data::Value(r.signed_int(INT64_MIN, INT64_MAX, "i64")); break;
      case 2:
        // A float that was not finite is stored as null; it reads back as NaN.
        if (r.take_null()) {
          v = data::Value(std::nan(""));
        } else {
          v = data::Value(r.f64());
        }
        break;
      case 3: v = data::Value(r.text()); break;
      case 4: v = data::Value(r.boolean()); break;
    }
  });
  return v;
}

void write_crs(const data::Crs& c, std::string& out) {
  switch (c.kind) {
    case data::Crs::Kind::Wgs84: out += "\"LonLat\""; return;
    case data::Crs::Kind::WebMercator: out += "\"WebMercator\""; return;
    case data::Crs::Kind::Epsg: out += fmt::format("{{\"Epsg\":{}}}", c.code); return;
    case data::Crs::Kind::Custom: {
      auto def = data::crs::registered_definition(c);
      if (!def) {
        out += "\"LonLat\"";
        return;
      }
      out += "{\"Proj\":";
      Obj o(out);
      o.text("proj4", def->proj);
      o.text("label", def->label);
      o.end();
      out += '}';
      return;
    }
  }
}

data::Crs read_crs(Reader& r) {
  data::Crs c = data::Crs::wgs84();
  r.tagged_enum(kCrsNames, kCrsContent, [&](size_t i) {
    if (i == 2) {
      c = data::Crs::epsg(static_cast<uint16_t>(r.unsigned_int(65535, "u16")));
      return;
    }
    static constexpr FieldSpec kFields[] = {{"proj4", FieldKind::Required}, {"label", FieldKind::Required}};
    data::crs::CrsDefinition def;
    size_t at = r.pos();
    r.record("struct variant SavedCrs::Proj", kFields, [&](size_t k) {
      if (k == 0) def.proj = r.text();
      if (k == 1) def.label = r.text();
    });
    auto reg = data::crs::register_definition(std::move(def), false);
    if (!reg) r.fail_at(at, reg.error());
    c = *reg;
  }, kCrsStruct);
  return c;
}

// A read tag of 1 is Web Mercator.
void write_rgba(const Rgba& c, std::string& out) { out += fmt::format("[{},{},{},{}]", c.r, c.g, c.b, c.a); }

Rgba read_rgba(Reader& r) {
  uint8_t v[4] = {0, 0, 0, 0};
  size_t n = 0;
  size_t at = r.pos();
  r.list(
      [&] {
        if (n >= 4) r.fail("invalid length 5, expected an array of length 4");
        v[n++] = r.u8();
      },
      "an array of length 4");
  if (n != 4) r.fail_at(at, fmt::format("invalid length {}, expected an array of length 4", n));
  return Rgba{v[0], v[1], v[2], v[3]};
}

const FieldSpec kDatasetFields[8] = {{"name", FieldKind::Required},         {"geometry_type", FieldKind::Required},
                                     {"fields", FieldKind::Required},       {"features", FieldKind::Required},
                                     {"source", FieldKind::Optional},       {"crs", FieldKind::Optional},
                                     {"crs_incomplete", FieldKind::Defaulted}, {"zm_dropped", FieldKind::Defaulted}};

void write_dataset_members(const data::Dataset& d, bool source_backed, Obj& o, std::string& out) {
  o.text("name", d.name);
  o.text("geometry_type", kGeometryKinds[static_cast<size_t>(d.geometry_type)]);
  o.key("fields") += '[';
  for (size_t i = 0; i < d.fields.size(); ++i) {
    if (i) out += ',';
    write_field(d.fields[i], out);
  }
  out += ']';
  o.key("features") += '[';
  if (!source_backed) {
    const auto& fs = d.features();
    for (size_t i = 0; i < fs.size(); ++i) {
      if (i) out += ',';
      write_feature_impl(fs[i], out);
    }
  }
  out += ']';
  o.opt_text("source", d.source);
  if (d.crs) write_crs(*d.crs, o.key("crs"));
  if (d.crs_incomplete) o.boolean("crs_incomplete", true);
  if (d.zm_dropped) o.boolean("zm_dropped", true);
}

void write_dataset(const data::Dataset& d, bool source_backed, std::string& out) {
  Obj o(out);
  write_dataset_members(d, source_backed, o, out);
  o.end();
}

void read_dataset_field(Reader& r, size_t i, DatasetParts& p) {
  switch (i) {
    case 0: p.ds.name = r.text(); break;
    case 1: p.ds.geometry_type = static_cast<data::GeometryKind>(r.unit_enum(kGeometryKinds)); break;
    case 2: r.list([&] { p.ds.fields.push_back(read_field(r)); }); break;
    case 3: r.list([&] { p.features.push_back(read_feature_impl(r)); }); break;
    case 4: p.ds.source = r.opt_text(); break;
    case 5:
      if (!r.take_null()) p.ds.crs = read_crs(r);
      break;
    case 6: p.ds.crs_incomplete = r.boolean(); break;
    case 7: p.ds.zm_dropped = r.boolean(); break;
  }
}

data::Dataset read_dataset(Reader& r) {
  DatasetParts p;
  r.record("struct Dataset", kDatasetFields, [&](size_t i) { read_dataset_field(r, i, p); });
  p.ds.set_features(std::move(p.features));
  return std::move(p.ds);
}

void write_source_layer(const SourceLayer& s, std::string& out) {
  Obj o(out);
  o.opt_text("path", s.path);
  o.opt_text("file_name", s.file_name);
  o.opt_text("table", s.table);
  if (s.shapefile_crs) write_crs(*s.shapefile_crs, o.key("shapefile_crs"));
  if (s.embedded) o.text("embedded", base64(*s.embedded));
  if (s.gdal) {
    Obj g(o.key("gdal"));
    g.text("path", s.gdal->path);
    g.text("layer", s.gdal->layer);
    write_origin_family(g, s.gdal->family);
    g.opt_text("crs", s.gdal->crs);
    g.end();
  }
  if (s.duckdb) {
    Obj d(o.key("duckdb"));
    d.opt_text("sql", s.duckdb->sql);
    d.opt_text("database", s.duckdb->database);
    d.opt_text("table", s.duckdb->table);
    d.opt_text("crs", s.duckdb->crs);
    write_origin_family(d, s.duckdb->family);
    d.end();
  }
  if (s.postgis) write_table_origin_impl(*s.postgis, o.key("postgis"));
  if (s.mysql) write_table_origin_impl(*s.mysql, o.key("mysql"));
  if (s.sqlserver) write_table_origin_impl(*s.sqlserver, o.key("sqlserver"));
  o.end();
}

SourceLayer read_source_layer(Reader& r) {
  static constexpr FieldSpec kFields[] = {
      {"path"}, {"file_name"}, {"table"}, {"shapefile_crs"}, {"embedded"},
      {"gdal"}, {"duckdb"},    {"postgis"}, {"mysql"},        {"sqlserver"}};
  SourceLayer s;
  r.record("struct SourceLayer", kFields, [&](size_t i) {
    if (r.take_null()) return;
    switch (i) {
      case 0: s.path = r.text(); break;
      case 1: s.file_name = r.text(); break;
      case 2: s.table = r.text(); break;
      case 3: s.shapefile_crs = read_crs(r); break;
      case 4: {
        size_t at = r.pos();
        auto bytes = unbase64(r.text());
        if (!bytes) r.fail_at(at, "invalid value: the embedded file is not base64");
        s.embedded = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
        break;
      }
      case 5: {
        static constexpr FieldSpec kG[] = {{"path", FieldKind::Required}, {"layer", FieldKind::Required},
                                           {"family"}, {"crs"}};
        GdalOrigin g;
        r.record("struct GdalOrigin", kG, [&](size_t k) {
          if (k == 0) g.path = r.text();
          if (k == 1) g.layer = r.text();
          if (k == 2) g.family = read_family(r);
          if (k == 3) g.crs = r.opt_text();
        });
        s.gdal = std::move(g);
        break;
      }
      case 6: {
        static constexpr FieldSpec kD[] = {{"sql", FieldKind::Optional}, {"database", FieldKind::Optional},
                                           {"table", FieldKind::Optional}, {"crs", FieldKind::Optional},
                                           {"family", FieldKind::Required}};
        DuckdbOrigin d;
        r.record("struct DuckdbOrigin", kD, [&](size_t k) {
          if (k == 0) d.sql = r.opt_text();
          if (k == 1) d.database = r.opt_text();
          if (k == 2) d.table = r.opt_text();
          if (k == 3) d.crs = r.opt_text();
          if (k == 4) d.family = static_cast<uint8_t>(r.unit_enum(kFamilies));
        });
        s.duckdb = std::move(d);
        break;
      }
      case 7: s.postgis = read_table_origin_impl(r, "struct PostgisOrigin"); break;
      case 8: s.mysql = read_table_origin_impl(r, "struct MysqlOrigin"); break;
      case 9: s.sqlserver = read_table_origin_impl(r, "struct SqlServerOrigin"); break;
    }
  });
  return s;
}

}  // namespace tolvane::map::records
