#include "map/source/geoparquet_source.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/crs/epsg.hpp"
#include "data/formats/flatgeobuf/remote.hpp"
#include "data/formats/parquet/remote.hpp"
#include "data/geometry/wkb.hpp"
#include "data/io/text_decoding.hpp"
#include "data/json/cursor.hpp"
#include "data/reader_notes.hpp"
#include "data/utf8.hpp"

namespace tolvane::map {
namespace {

namespace pq = data::parquet;
using nlohmann::json;

constexpr uint64_t kMaxRows = 16'777'216;
constexpr uint64_t kMaxView = 2'000'000;

data::DataError wrap(const std::string& e) { return data::DataError::message(fmt::format("GeoParquet: {}", e)); }

std::expected<std::unique_ptr<pq::ByteSource>, data::DataError> open_bytes(const GeoParquetSource::Data& d) {
  if (const auto* path = std::get_if<std::string>(&d)) {
    auto s = data::fgb::file_source(*path);
    if (!s) return std::unexpected(data::DataError::message(s.error()));
    return std::move(*s);
  }
  if (const auto* remote = std::get_if<GeoParquetSource::Remote>(&d)) return data::fgb::remote_source(*remote);
  return data::fgb::bytes_source(std::get<GeoParquetSource::Bytes>(d));
}

// The footer: from the file's last bytes by web address, else read whole.
std::expected<pq::File, std::string> footer_of(const GeoParquetSource::Data& d, const pq::ByteSource& src) {
  if (const auto* remote = std::get_if<GeoParquetSource::Remote>(&d)) return pq::check_file(**remote);
  return pq::read_footer(src);
}

// The waiting error stands alone, so callers see the one they retry on.
data::DataError wrap_read(const std::string& e) {
  if (e == data::remote::RemoteFile::waiting_error().fmt()) return data::DataError::message(e);
  return wrap(e);
}

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

char fold(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// Which rows of a group a read keeps, after the covering test.
struct Plan {
  size_t group = 0;
  uint64_t usable = 0;
  std::vector<uint8_t> candidates;  // empty: every usable row
  uint64_t count = 0;               // candidates
  uint64_t first_id = 1;            // id of the group's first row
};

bool box_valid(const geom::Extent& b) { return b.min_x <= b.max_x && b.min_y <= b.max_y; }
bool boxes_meet(const geom::Extent& a, const geom::Extent& b) {
  return box_valid(a) && box_valid(b) && a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y &&
         b.min_y <= a.max_y;
}
bool box_inside(const geom::Extent& inner, const geom::Extent& outer) {
  return box_valid(inner) && box_valid(outer) && inner.min_x >= outer.min_x && inner.max_x <= outer.max_x &&
         inner.min_y >= outer.min_y && inner.max_y <= outer.max_y;
}

std::optional<geom::Extent> group_box(const pq::File& f, size_t g, const std::array<size_t, 4>& cov) {
  auto x0 = pq::stat_min(f, g, cov[0]), y0 = pq::stat_min(f, g, cov[1]);
  auto x1 = pq::stat_max(f, g, cov[2]), y1 = pq::stat_max(f, g, cov[3]);
  if (!x0 || !y0 || !x1 || !y1) return std::nullopt;
  if (!(*x1 >= *x0) || !(*y1 >= *y0)) return std::nullopt;
  return geom::Extent{*x0, *y0, *x1, *y1};
}

uint64_t usable_rows(const pq::File& f, size_t g, size_t geometry_column) {
  const auto& rg = f.meta.row_groups[g];
  uint64_t r = rg.num_rows < 0 ? 0 : uint64_t(rg.num_rows);
  int64_t nv = rg.columns[geometry_column].meta->num_values;
  return std::min({r, nv < 0 ? uint64_t(0) : uint64_t(nv), kMaxRows});
}

// Decimal factor of a leaf, when it is a decimal.
std::optional<double> decimal_factor(const data::parquet::SchemaElement& e) {
  if (e.logical && e.logical->kind == pq::LogicalType::Decimal) return std::pow(10.0, -double(e.logical->scale));
  if (!e.logical && e.converted_type == pq::converted::kDecimal) return std::pow(10.0, -double(e.scale));
  if (e.logical && e.logical->kind == pq::LogicalType::None && e.converted_type == pq::converted::kDecimal)
    return std::pow(10.0, -double(e.scale));
  return std::nullopt;
}

bool is_decimal(const pq::SchemaElement& e) {
  return (e.logical && e.logical->kind == pq::LogicalType::Decimal) || e.converted_type == pq::converted::kDecimal;
}

std::optional<data::FieldType> field_type_of(const pq::Leaf& l, const pq::SchemaElement& e) {
  using FT = data::FieldType;
  switch (l.type) {
    case pq::Physical::Boolean:
      return FT::Boolean;
    case pq::Physical::Int32:
    case pq::Physical::Int64:
      return is_decimal(e) ? FT::Double : FT::Integer;
    case pq::Physical::Float:
    case pq::Physical::Double:
      return FT::Double;
    case pq::Physical::ByteArray: {
      int16_t k = e.logical ? e.logical->kind : 0;
      if (k == pq::LogicalType::String || k == pq::LogicalType::Enum || k == pq::LogicalType::Json) return FT::Text;
      if (e.converted_type == pq::converted::kUtf8 || e.converted_type == pq::converted::kEnum ||
          e.converted_type == pq::converted::kJson)
        return FT::Text;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::string_view unit_word(int16_t u) { return u == 1 ? "milliseconds" : u == 2 ? "microseconds" : "nanoseconds"; }

// "days since 1970-01-01" and the like for date and time columns.
std::optional<std::string> time_description(const pq::SchemaElement& e) {
  if (e.logical) {
    switch (e.logical->kind) {
      case pq::LogicalType::Date:
        return "days since 1970-01-01";
      case pq::LogicalType::Time:
        return fmt::format("{} since midnight", unit_word(e.logical->unit));
      case pq::LogicalType::Timestamp:
        return fmt::format("{} since 1970-01-01", unit_word(e.logical->unit));
      default:
        break;
    }
  }
  if (!e.converted_type) return std::nullopt;
  switch (*e.converted_type) {
    case pq::converted::kDate:
      return "days since 1970-01-01";
    case pq::converted::kTimeMillis:
      return "milliseconds since midnight";
    case pq::converted::kTimeMicros:
      return "microseconds since midnight";
    case pq::converted::kTimestampMillis:
      return "milliseconds since 1970-01-01";
    case pq::converted::kTimestampMicros:
      return "microseconds since 1970-01-01";
    default:
      return std::nullopt;
  }
}

std::string list_note(const std::vector<std::string>& items, std::string_view one, std::string_view many) {
  size_t n = items.size();
  std::string list;
  for (size_t i = 0; i < n && i < 12; ++i) list += (i ? ", " : "") + items[i];
  return fmt::format("{} column{} {}: {}{}", n, n == 1 ? "" : "s", n == 1 ? one : many, list,
                     n > 12 ? fmt::format(" and {} more", n - 12) : std::string());
}

// The "geo" metadata as a JSON object, or null.
json geo_metadata(const pq::File& f) {
  for (const auto& kv : f.meta.key_value) {
    if (kv.key != "geo") continue;
    if (!kv.value) return nullptr;
    data::json::Cursor c(*kv.value);
    auto v = c.value();
    if (!v || !v->is_object()) return nullptr;
    if (c.peek_ws() != '\0') return nullptr;
    return std::move(*v);
  }
  return nullptr;
}

std::optional<size_t> top_leaf(const pq::File& f, std::string_view name) {
  for (size_t i = 0; i < f.schema.leaves.size(); ++i) {
    const auto& l = f.schema.leaves[i];
    if (l.path.size() == 1 && l.path[0] == name && l.max_rep == 0) return i;
  }
  return std::nullopt;
}

std::optional<size_t> leaf_by_path(const pq::File& f, const std::vector<std::string>& path) {
  for (size_t i = 0; i < f.schema.leaves.size(); ++i)
    if (f.schema.leaves[i].path == path) return i;
  return std::nullopt;
}

std::optional<uint32_t> epsg_of(const json& crs) {
  if (!crs.is_object()) return std::nullopt;
  auto id = crs.find("id");
  if (id == crs.end() || !id->is_object()) return std::nullopt;
  auto auth = id->find("authority");
  auto code = id->find("code");
  if (auth == id->end() || !auth->is_string() || !ascii_iequals(auth->get<std::string>(), "EPSG")) return std::nullopt;
  if (code == id->end()) return std::nullopt;
  if (code->is_number_unsigned()) {
    uint64_t v = code->get<uint64_t>();
    if (v <= UINT32_MAX) return uint32_t(v);
    return std::nullopt;
  }
  if (code->is_number_integer()) {
    int64_t v = code->get<int64_t>();
    if (v >= 0 && v <= int64_t(UINT32_MAX)) return uint32_t(v);
    return std::nullopt;
  }
  if (!code->is_string()) return std::nullopt;
  std::string s = code->get<std::string>();
  std::string_view d = s;
  if (!d.empty() && d[0] == '+') d.remove_prefix(1);
  if (d.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : d) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return uint32_t(v);
}

bool is_crs84(const json& crs) {
  if (crs.is_null()) return true;
  if (!crs.is_object()) return false;
  if (auto id = crs.find("id"); id != crs.end() && id->is_object()) {
    auto auth = id->find("authority");
    auto code = id->find("code");
    if (auth != id->end() && auth->is_string() && ascii_iequals(auth->get<std::string>(), "OGC") &&
        code != id->end()) {
      std::string c = code->is_string() ? code->get<std::string>() : code->is_number() ? code->dump() : std::string();
      if (ascii_iequals(c, "CRS84")) return true;
    }
  }
  if (auto n = crs.find("name"); n != crs.end() && n->is_string())
    return n->get<std::string>().find("CRS84") != std::string::npos;
  return false;
}

std::optional<std::vector<std::string>> string_path(const json& j) {
  if (!j.is_array() || j.empty()) return std::nullopt;
  std::vector<std::string> p;
  for (const auto& s : j) {
    if (!s.is_string()) return std::nullopt;
    p.push_back(s.get<std::string>());
  }
  return p;
}

bool zm_suffix(std::string_view s) {
  auto ends = [&](std::string_view e) { return s.size() >= e.size() && s.substr(s.size() - e.size()) == e; };
  return ends(" Z") || ends(" M") || ends(" ZM");
}

// Whether the first geometries carry Z or M: 0 no, 1 yes, 2 can't tell.
int probe_zm(const pq::ByteSource& src, const pq::File& f, size_t geometry_column) {
  if (f.meta.row_groups.empty()) return 0;
  int64_t rows = std::max<int64_t>(0, f.meta.row_groups[0].num_rows);
  std::vector<uint8_t> mask(size_t(std::min<int64_t>(rows, 16)), 1);
  auto col = pq::read_column(src, f, 0, geometry_column, mask);
  if (!col) return 2;
  for (size_t i = 0; i < col->size(); ++i) {
    if (!col->present[i]) continue;
    const std::string& b = col->values.bytes[i];
    if (b.size() <= 4) continue;
    uint8_t order = uint8_t(b[0]);
    if (order > 1) continue;
    auto u = [&](int k) { return uint32_t(uint8_t(b[size_t(k)])); };
    uint32_t type = order == 1 ? u(1) | u(2) << 8 | u(3) << 16 | u(4) << 24 : u(4) | u(3) << 8 | u(2) << 16 | u(1) << 24;
    if (type > 0x3FFFFFFF || (type & 0x0FFFFFF8) > 999) return 1;
  }
  return 0;
}

data::Value to_value(const pq::Leaf& l, const pq::SchemaElement& e, const pq::ColumnRows& c, size_t i,
                     std::optional<double> factor) {
  if (!c.present[i]) return data::Value();
  switch (l.type) {
    case pq::Physical::Boolean:
      return data::Value(c.values.ints[i] != 0);
    case pq::Physical::Int32:
    case pq::Physical::Int64:
      if (factor) return data::Value(double(c.values.ints[i]) * *factor);
      return data::Value(c.values.ints[i]);
    case pq::Physical::Float:
    case pq::Physical::Double:
      return data::Value(c.values.reals[i]);
    case pq::Physical::ByteArray:
      return data::Value(data::utf8::is_valid(c.values.bytes[i]) ? c.values.bytes[i]
                                                                 : data::io::utf8_lossy(c.values.bytes[i]));
    default:
      (void)e;
      return data::Value();
  }
}

// Collects an even sample: when the list passes its limit it keeps every
// second feature and doubles the stride.
struct Sample {
  uint64_t limit;
  uint64_t stride;
  std::vector<data::Feature> list;
  void push(data::Feature f) {
    list.push_back(std::move(f));
    if (list.size() > limit) {
      view_budget::keep_every_second(list);
      stride = stride > UINT64_MAX / 2 ? UINT64_MAX : stride * 2;
    }
  }
};

}  // namespace

std::expected<std::shared_ptr<const GeoParquetSource>, data::DataError> GeoParquetSource::open_file(
    const std::string& path, const std::string& name) {
  return open(Data(path), name);
}

std::expected<std::shared_ptr<const GeoParquetSource>, data::DataError> GeoParquetSource::open_bytes(
    Bytes bytes, const std::string& name) {
  if (!bytes) return std::unexpected(data::DataError::message("GeoParquet: no bytes"));
  return open(Data(std::move(bytes)), name);
}

std::expected<std::shared_ptr<const GeoParquetSource>, data::DataError> GeoParquetSource::open_address(
    Remote file, const std::string& name) {
  if (!file) return std::unexpected(data::DataError::message("GeoParquet: no file"));
  auto src = open(Data(std::move(file)), name);
  if (src && !(*src)->covering_)
    return std::unexpected(
        data::DataError::unsupported_file_type("a GeoParquet without a bbox covering can't be read in place"));
  return src;
}

std::shared_ptr<data::remote::RemoteFile> GeoParquetSource::remote_file() const {
  if (const auto* remote = std::get_if<Remote>(&data_)) return *remote;
  return nullptr;
}

std::expected<std::shared_ptr<const GeoParquetSource>, data::DataError> GeoParquetSource::open(
    Data data, const std::string& name) {
  auto src = map::open_bytes(data);
  if (!src) return std::unexpected(src.error());
  auto file = footer_of(data, **src);
  if (!file) return std::unexpected(wrap_read(file.error()));
  const pq::File& f = *file;

  const json geo = geo_metadata(f);
  std::string column;
  if (geo.is_object() && geo.contains("primary_column") && geo["primary_column"].is_string()) {
    column = geo["primary_column"].get<std::string>();
  } else {
    bool found = false;
    for (std::string_view c : {"geometry", "geom", "wkb_geometry", "the_geom", "wkb"}) {
      auto i = top_leaf(f, c);
      if (i && f.schema.leaves[*i].type == pq::Physical::ByteArray) {
        column = std::string(c);
        found = true;
        break;
      }
    }
    if (!found) return std::unexpected(data::DataError::message("not a GeoParquet file: no geometry column"));
  }
  const json* entry = nullptr;
  if (geo.is_object()) {
    auto cols = geo.find("columns");
    if (cols != geo.end() && cols->is_object()) {
      auto e = cols->find(column);
      if (e != cols->end() && e->is_object()) entry = &*e;
    }
  }
  if (entry) {
    auto enc = entry->find("encoding");
    if (enc != entry->end() && enc->is_string() && !ascii_iequals(enc->get<std::string>(), "WKB"))
      return std::unexpected(data::DataError::unsupported_file_type(
          fmt::format("GeoParquet geometry encoding '{}' (only WKB is read)", enc->get<std::string>())));
  }
  auto gcol = top_leaf(f, column);
  if (!gcol) return std::unexpected(wrap(fmt::format("no column '{}'", column)));
  if (f.schema.leaves[*gcol].type != pq::Physical::ByteArray)
    return std::unexpected(wrap(fmt::format("geometry column '{}' is not binary", column)));

  SourceHeader info;
  info.format = "GeoParquet";
  info.name = name;
  if (f.meta.num_rows >= 0) info.total = uint64_t(f.meta.num_rows);

  // Coordinate system.
  std::optional<uint32_t> code;
  if (entry) {
    auto crs = entry->find("crs");
    if (crs != entry->end()) {
      code = epsg_of(*crs);
      if (!code && !is_crs84(*crs)) info.notes.push_back("its coordinate system has no EPSG code; read as longitude/latitude");
    }
  }
  data::Crs crs = data::Crs::wgs84();
  if (code) {
    if (auto c = data::crs::from_epsg_code(*code)) crs = *c;
    else info.notes.push_back(fmt::format("unknown coordinate system EPSG:{}; read as longitude/latitude", *code));
  }
  data::crs::CrsTransform t = data::crs::source_transform(crs, info.notes);
  info.crs_text = t.crs.code_text();

  // Covering.
  Layout layout;
  layout.geometry_column = *gcol;
  {
    std::optional<std::array<std::vector<std::string>, 4>> paths;
    const json* cov = nullptr;
    if (entry) {
      auto c = entry->find("covering");
      if (c != entry->end() && c->is_object()) {
        auto b = c->find("bbox");
        if (b != c->end()) cov = &*b;
      }
    }
    if (cov) {
      if (cov->is_object()) {
        std::array<std::vector<std::string>, 4> p;
        bool ok = true;
        int k = 0;
        for (const char* n : {"xmin", "ymin", "xmax", "ymax"}) {
          auto m = cov->find(n);
          auto sp = m == cov->end() ? std::nullopt : string_path(*m);
          if (!sp) ok = false;
          else p[size_t(k)] = *sp;
          ++k;
        }
        if (ok) paths = p;
      }
    } else {
      for (const std::string& s : {column + "_bbox", std::string("bbox")}) {
        if (!leaf_by_path(f, {s, "xmin"})) continue;
        paths = std::array<std::vector<std::string>, 4>{std::vector<std::string>{s, "xmin"}, {s, "ymin"},
                                                        {s, "xmax"}, {s, "ymax"}};
        break;
      }
    }
    if (paths) {
      std::array<size_t, 4> idx{};
      bool ok = true;
      for (size_t k = 0; k < 4; ++k) {
        auto i = leaf_by_path(f, (*paths)[k]);
        if (!i || f.schema.leaves[*i].max_rep != 0 ||
            (f.schema.leaves[*i].type != pq::Physical::Double && f.schema.leaves[*i].type != pq::Physical::Float))
          ok = false;
        else idx[k] = *i;
      }
      if (ok) layout.covering = idx;
    }
  }

  // Fields, left-out columns and dates.
  auto is_covering = [&](size_t i) {
    return layout.covering && std::find(layout.covering->begin(), layout.covering->end(), i) != layout.covering->end();
  };
  std::vector<bool> is_field(f.schema.leaves.size(), false);
  std::vector<std::string> dates;
  for (size_t i = 0; i < f.schema.leaves.size(); ++i) {
    const auto& l = f.schema.leaves[i];
    if (i == *gcol || is_covering(i) || l.path.size() != 1 || l.max_rep != 0) continue;
    auto ty = field_type_of(l, f.element(l));
    if (!ty) continue;
    is_field[i] = true;
    layout.field_columns.push_back(i);
    info.fields.push_back(data::Field{l.path[0], *ty, std::nullopt});
    if (auto d = time_description(f.element(l))) dates.push_back(fmt::format("{} ({})", l.path[0], *d));
  }
  std::vector<std::string> left;
  const std::optional<size_t> cov_top =
      layout.covering ? std::optional<size_t>(f.schema.leaves[(*layout.covering)[0]].top) : std::nullopt;
  for (size_t ti = 0; ti < f.schema.top.size(); ++ti) {
    const auto& top = f.schema.top[ti];
    bool lost = false;
    for (size_t i = top.first_leaf; i < top.first_leaf + top.leaf_count; ++i) {
      const auto& l = f.schema.leaves[i];
      if (i == *gcol || is_covering(i) || is_field[i]) continue;
      if (cov_top && l.top == *cov_top && l.path.size() == 2 && (l.path[1] == "zmin" || l.path[1] == "zmax")) continue;
      lost = true;
    }
    if (!lost) continue;
    const pq::SchemaElement& e = f.meta.schema[top.element];
    int16_t lk = e.logical ? e.logical->kind : 0;
    int32_t ct = e.converted_type.value_or(-1);
    bool named = false;
    if (geo.is_object())
      if (auto cols = geo.find("columns"); cols != geo.end() && cols->is_object()) named = cols->contains(e.name);
    std::string kind;
    if (named || lk == pq::LogicalType::Geometry || lk == pq::LogicalType::Geography) kind = "geometry";
    else if (e.repetition == pq::Repetition::Repeated || lk == pq::LogicalType::List || ct == pq::converted::kList)
      kind = "list";
    else if (lk == pq::LogicalType::Map || ct == pq::converted::kMap || ct == pq::converted::kMapKeyValue) kind = "map";
    else if (top.group) kind = "struct";
    else if (is_decimal(e)) kind = "decimal";
    else if (e.type == pq::Physical::Int96) kind = "INT96 timestamp";
    else kind = "binary";
    left.push_back(fmt::format("{} ({})", e.name, kind));
  }

  // Geometry kind and Z/M from the metadata.
  const json* types = nullptr;
  if (entry)
    if (auto gt = entry->find("geometry_types"); gt != entry->end() && gt->is_array()) types = &*gt;
  bool says_zm = false, all_zm = types && !types->empty();
  bool any_type = false;
  if (types) {
    for (const auto& s : *types) {
      if (!s.is_string()) {
        all_zm = false;
        continue;
      }
      std::string v = s.get<std::string>();
      any_type = true;
      if (zm_suffix(v)) says_zm = true;
      else all_zm = false;
      std::string base = v;
      for (std::string_view suf : {" ZM", " Z", " M"})
        if (base.size() >= suf.size() && base.substr(base.size() - suf.size()) == suf) {
          base.resize(base.size() - suf.size());
          break;
        }
      if (info.geometry_type != data::GeometryKind::Table) continue;
      if (base == "Point" || base == "MultiPoint") info.geometry_type = data::GeometryKind::Point;
      else if (base == "LineString" || base == "MultiLineString") info.geometry_type = data::GeometryKind::Polyline;
      else if (base == "Polygon" || base == "MultiPolygon") info.geometry_type = data::GeometryKind::Polygon;
    }
  }

  // Extent.
  std::optional<json> bbox;
  if (entry)
    if (auto b = entry->find("bbox"); b != entry->end() && b->is_array()) bbox = *b;
  bool extent_set = false;
  if (bbox && (bbox->size() == 4 || bbox->size() == 6) &&
      std::all_of(bbox->begin(), bbox->end(), [](const json& x) { return x.is_number(); })) {
    const auto& b = *bbox;
    bool six = b.size() == 6;
    geom::Extent e{b[0].get<double>(), b[1].get<double>(), b[six ? 3 : 2].get<double>(), b[six ? 4 : 3].get<double>()};
    info.extent = data::crs::transform_extent(t, e);
    extent_set = true;
    if (six && !any_type) says_zm = true;
  }
  if (!extent_set && layout.covering) {
    geom::Extent u;
    for (size_t g = 0; g < f.meta.row_groups.size(); ++g)
      if (auto b = group_box(f, g, *layout.covering)) {
        u.expand(b->min_x, b->min_y);
        u.expand(b->max_x, b->max_y);
      }
    if (box_valid(u)) info.extent = data::crs::transform_extent(t, u);
  }

  if (!left.empty())
    info.notes.push_back(list_note(left, "of a type Tarnwick has no field for was left out",
                                   "of types Tarnwick has no field for were left out"));
  if (!dates.empty())
    info.notes.push_back(
        list_note(dates, "of dates or times was read as whole numbers", "of dates or times were read as whole numbers"));

  auto note_zm = [&](std::optional<uint64_t> count) {
    if (info.zm_dropped) return;
    info.zm_dropped = true;
    info.notes.push_back(data::io::zm_dropped_note(count));
  };
  if (says_zm) {
    if (info.total != 0u) note_zm(all_zm && info.total ? info.total : std::nullopt);
  } else if (!any_type) {
    int z = probe_zm(**src, f, *gcol);
    if (z == 1) note_zm(std::nullopt);
    else if (z == 2) info.notes.push_back("couldn't tell whether it has Z or M values, which Tarnwick doesn't keep");
  }

  auto source = std::make_shared<GeoParquetSource>(std::move(data), std::move(info), std::move(layout), std::move(t));
  if (source->info_.geometry_type == data::GeometryKind::Table) {
    auto one = source->read_view(ViewQuery{std::nullopt, 1});
    if (one)
      for (const auto& feat : one->features) {
        if (!feat.geometry) continue;
        switch (feat.geometry->index()) {
          case 0:
          case 1:
            source->info_.geometry_type = data::GeometryKind::Point;
            break;
          case 2:
            source->info_.geometry_type = data::GeometryKind::Polyline;
            break;
          default:
            source->info_.geometry_type = data::GeometryKind::Polygon;
        }
        break;
      }
  }
  return std::shared_ptr<const GeoParquetSource>(std::move(source));
}

namespace {

struct Reading {
  std::unique_ptr<pq::ByteSource> src;
  pq::File file;
};

// The group's usable rows and which of them the clip box may meet: all when
// there is no clip or covering, or the group's covering box lies inside the
// clip; else those whose covering values don't prove them outside. None
// when nothing in the group can meet the clip.
std::expected<std::optional<Plan>, std::string> plan_group(const Reading& rd, size_t g,
                                                           const std::optional<geom::Extent>& clip,
                                                           const std::optional<std::array<size_t, 4>>& covering,
                                                           size_t geometry_column) {
  const pq::File& f = rd.file;
  Plan p;
  p.group = g;
  p.usable = usable_rows(f, g, geometry_column);
  if (p.usable == 0) return std::nullopt;
  if (clip && covering) {
    auto box = group_box(f, g, *covering);
    if (box && !boxes_meet(*box, *clip)) return std::nullopt;
    if (!box || !box_inside(*box, *clip)) {
      std::vector<uint8_t> all(p.usable, 1);
      std::array<pq::ColumnRows, 4> cov;
      for (size_t k = 0; k < 4; ++k) {
        auto c = pq::read_column(*rd.src, f, g, (*covering)[k], all);
        if (!c) return std::unexpected(c.error());
        cov[k] = std::move(*c);
      }
      p.candidates.assign(p.usable, 0);
      for (size_t r = 0; r < p.usable; ++r) {
        bool known = true;
        double v[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < 4; ++k) {
          if (r >= cov[k].size() || !cov[k].present[r] || std::isnan(cov[k].values.reals[r])) known = false;
          else v[k] = cov[k].values.reals[r];
        }
        bool keep = true;
        if (known && v[0] <= v[2] && v[1] <= v[3]) keep = boxes_meet(geom::Extent{v[0], v[1], v[2], v[3]}, *clip);
        p.candidates[r] = keep;
        p.count += keep;
      }
      if (p.count == 0) return std::nullopt;
      return p;
    }
  }
  p.count = p.usable;
  return p;
}

}  // namespace

std::expected<GeoParquetSource::Rows, std::string> GeoParquetSource::read_rows(const pq::ByteSource& src,
                                                                               const pq::File& f, size_t g,
                                                                               std::span<const uint8_t> mask,
                                                                               uint64_t kept) const {
  Rows rows;
  auto short_rows = [&] { return wrap(fmt::format("row group {} has columns shorter than its rows", g)).fmt(); };
  auto geoms = pq::read_column(src, f, g, geometry_column_, mask);
  if (!geoms) return std::unexpected(wrap(geoms.error()).fmt());
  if (geoms->size() != kept) return std::unexpected(short_rows());
  rows.geometry = std::move(*geoms);
  rows.fields.reserve(field_columns_.size());
  for (size_t c : field_columns_) {
    auto col = pq::read_column(src, f, g, c, mask);
    if (!col) return std::unexpected(wrap(col.error()).fmt());
    if (col->size() != kept) return std::unexpected(short_rows());
    rows.fields.push_back(std::move(*col));
    const auto& l = f.schema.leaves[c];
    rows.factors.push_back(decimal_factor(f.element(l)));
  }
  return rows;
}

std::optional<data::Geometry> GeoParquetSource::row_geometry(const Rows& rows, size_t i, bool& passed_over) const {
  passed_over = false;
  if (!rows.geometry.present[i]) return std::nullopt;
  const std::string& wkb = rows.geometry.values.bytes[i];
  auto g = data::geometry::from_wkb_bytes(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(wkb.data()), wkb.size()));
  if (g) g = data::crs::transform_geometry(crs_, std::move(*g));
  passed_over = !g;
  return g;
}

std::vector<data::Value> GeoParquetSource::row_values(const pq::File& f, const Rows& rows, size_t i) const {
  std::vector<data::Value> v;
  v.reserve(field_columns_.size());
  for (size_t c = 0; c < field_columns_.size(); ++c) {
    const auto& l = f.schema.leaves[field_columns_[c]];
    v.push_back(to_value(l, f.element(l), rows.fields[c], i, rows.factors[c]));
  }
  return v;
}

std::expected<void, std::string> GeoParquetSource::check_layout(const pq::File& f) const {
  // The file may have been replaced since it was opened.
  const size_t leaves = f.schema.leaves.size();
  bool fits = geometry_column_ < leaves && f.schema.leaves[geometry_column_].type == pq::Physical::ByteArray;
  for (size_t c : field_columns_) fits = fits && c < leaves;
  if (covering_)
    for (size_t c : *covering_) fits = fits && c < leaves;
  if (!fits) return std::unexpected(wrap("the file has changed since it was opened").fmt());
  return {};
}

std::expected<ChunkRead, data::DataError> GeoParquetSource::read_chunk(const std::optional<geom::Extent>& box,
                                                                       uint64_t budget, const ChunkSink& sink) const {
  if (budget == 0) return std::unexpected(data::DataError::message(std::string(view_budget::kZeroChunkBudget)));
  if (std::holds_alternative<Remote>(data_))
    return std::unexpected(
        data::DataError::unsupported_file_type("a whole GeoParquet by its web address read a chunk at a time"));
  auto src = map::open_bytes(data_);
  if (!src) return std::unexpected(src.error());
  auto file = pq::read_footer(**src);
  if (!file) return std::unexpected(wrap(file.error()));
  const pq::File& f = *file;
  if (auto r = check_layout(f); !r) return std::unexpected(data::DataError::message(r.error()));
  Reading rd{std::move(*src), std::move(*file)};
  std::optional<geom::Extent> clip;
  if (box) clip = data::crs::project_lon_lat_extent(crs_, *box);

  view_budget::FeatureBatcher batcher(budget, sink);
  ChunkRead out;
  uint64_t first_id = 1;
  for (size_t g = 0; g < rd.file.meta.row_groups.size(); ++g) {
    const uint64_t group_first = first_id;
    int64_t nr = rd.file.meta.row_groups[g].num_rows;
    const uint64_t rows_in_group = nr < 0 ? 0 : uint64_t(nr);
    first_id = sat_add(first_id, rows_in_group);
    if (clip && covering_)
      if (auto gb = group_box(rd.file, g, *covering_); gb && !boxes_meet(*gb, *clip)) continue;
    if (rows_in_group > kMaxRows)
      return std::unexpected(wrap(fmt::format("row group {} has {} rows, more than the {} read from one", g,
                                              rows_in_group, kMaxRows)));
    if (usable_rows(rd.file, g, geometry_column_) < rows_in_group)
      return std::unexpected(wrap(fmt::format("row group {} has columns shorter than its rows", g)));
    auto plan = plan_group(rd, g, clip, covering_, geometry_column_);
    if (!plan) return std::unexpected(wrap(plan.error()));
    if (!*plan) continue;
    const Plan& p = **plan;
    std::vector<uint8_t> mask = p.candidates.empty() ? std::vector<uint8_t>(p.usable, 1) : p.candidates;
    auto rows = read_rows(*rd.src, rd.file, g, mask, p.count);
    if (!rows) return std::unexpected(data::DataError::message(rows.error()));
    size_t k = 0;
    for (size_t r = 0; r < p.usable; ++r) {
      if (!mask[r]) continue;
      size_t i = k++;
      bool passed_over = false;
      auto geometry = row_geometry(*rows, i, passed_over);
      if (passed_over) ++out.left_out;
      if (!geometry) continue;
      if (box && !data::geometry::bbox_intersects(*geometry, box)) continue;
      data::Feature feat{sat_add(group_first, r), std::move(*geometry), row_values(rd.file, *rows, i)};
      if (auto pushed = batcher.push(std::move(feat)); !pushed) return std::unexpected(pushed.error());
    }
  }
  if (auto r = batcher.finish(); !r) return std::unexpected(r.error());
  out.matched = batcher.delivered();
  out.complete = true;
  return out;
}

SourceResult GeoParquetSource::read_view(const ViewQuery& q) const {
  auto src = map::open_bytes(data_);
  if (!src) return std::unexpected(src.error().fmt());
  auto file = footer_of(data_, **src);
  if (!file) return std::unexpected(wrap_read(file.error()).fmt());
  if (auto r = check_layout(*file); !r) return std::unexpected(r.error());
  Reading rd{std::move(*src), std::move(*file)};
  const pq::File& f = rd.file;
  const Remote* remote = std::get_if<Remote>(&data_);

  const uint64_t limit = std::min<uint64_t>(q.limit, kMaxView);
  std::optional<geom::Extent> clip;
  if (q.box) clip = data::crs::project_lon_lat_extent(crs_, *q.box);

  // Row groups the clip may meet, by their covering statistics.
  std::vector<size_t> groups;
  std::vector<uint64_t> first_ids(f.meta.row_groups.size(), 1);
  uint64_t first_id = 1;
  for (size_t g = 0; g < f.meta.row_groups.size(); ++g) {
    first_ids[g] = first_id;
    int64_t nr = f.meta.row_groups[g].num_rows;
    first_id = sat_add(first_id, nr < 0 ? 0 : uint64_t(nr));
    if (clip && covering_)
      if (auto gb = group_box(f, g, *covering_); gb && !boxes_meet(*gb, *clip)) continue;
    groups.push_back(g);
  }

  // By web address whole row groups are thinned first, so that a view
  // fetches a bounded share of the file; the covering columns it needs are
  // asked for before anything is read.
  uint64_t group_step = 1;
  if (remote) {
    uint64_t rows = 0;
    for (size_t g : groups) rows = sat_add(rows, usable_rows(f, g, geometry_column_));
    if (rows > view_budget::sat_mul(8, limit)) {
      const uint64_t d = std::max<uint64_t>(1, view_budget::sat_mul(4, limit));
      group_step = std::max<uint64_t>(2, rows / d + (rows % d ? 1 : 0));
    }
    std::vector<size_t> columns{geometry_column_};
    if (covering_) columns.insert(columns.end(), covering_->begin(), covering_->end());
    columns.insert(columns.end(), field_columns_.begin(), field_columns_.end());
    uint64_t bytes = 0;
    for (size_t k = 0; k < groups.size(); k += group_step)
      for (size_t c : columns)
        bytes = sat_add(bytes, uint64_t(std::max<int64_t>(0, f.meta.row_groups[groups[k]].columns[c].meta->total_compressed_size)));
    constexpr uint64_t kViewBytes = 268'435'456;
    if (bytes > kViewBytes)
      group_step = view_budget::sat_mul(group_step, std::max<uint64_t>(2, bytes / kViewBytes + (bytes % kViewBytes ? 1 : 0)));
    // A step that passes over no group (a view inside one row group) thins
    // nothing: counts and completeness stay those of the rows read.
    if (group_step >= groups.size()) group_step = groups.size() <= 1 ? 1 : group_step;
    if (group_step > 1) {
      std::vector<size_t> kept;
      for (size_t k = 0; k < groups.size(); k += group_step) {
        kept.push_back(groups[k]);
        if (groups.size() - k <= group_step) break;
      }
      groups = std::move(kept);
    }
    if (clip && covering_) {
      std::vector<size_t> need;
      for (size_t g : groups) {
        auto gb = group_box(f, g, *covering_);
        if (!gb || !box_inside(*gb, *clip)) need.push_back(g);
      }
      auto ready = pq::fetch_column_chunks(**remote, f, need, *covering_);
      if (!ready) return std::unexpected(wrap(ready.error()).fmt());
      if (!*ready) return std::unexpected(data::remote::RemoteFile::waiting_error().fmt());
    }
  }

  // Candidate rows of each row group.
  std::vector<Plan> plans;
  uint64_t total = 0;
  for (size_t g : groups) {
    auto plan = plan_group(rd, g, clip, covering_, geometry_column_);
    if (!plan) return std::unexpected(wrap_read(plan.error()).fmt());
    if (!*plan) continue;
    (*plan)->first_id = first_ids[g];
    total = sat_add(total, (*plan)->count);
    plans.push_back(std::move(**plan));
  }

  const bool thin_by_match = clip && !covering_;
  const uint64_t per = std::max<uint64_t>(1, limit);
  const uint64_t step = thin_by_match ? 1 : std::max<uint64_t>(1, total / per + (total % per ? 1 : 0));
  struct Kept {
    size_t plan;
    std::vector<uint8_t> mask;
    uint64_t count;
  };
  std::vector<Kept> reads;
  uint64_t counter = 0;
  for (size_t k = 0; k < plans.size(); ++k) {
    const Plan& p = plans[k];
    std::vector<uint8_t> mask(p.usable, 0);
    uint64_t kept = 0;
    for (size_t r = 0; r < p.usable; ++r) {
      if (!p.candidates.empty() && !p.candidates[r]) continue;
      if (counter++ % step == 0) mask[r] = 1, ++kept;
    }
    if (kept) reads.push_back({k, std::move(mask), kept});
  }
  if (remote && !reads.empty()) {
    std::vector<size_t> need, columns{geometry_column_};
    for (const auto& r : reads) need.push_back(plans[r.plan].group);
    columns.insert(columns.end(), field_columns_.begin(), field_columns_.end());
    auto ready = pq::fetch_column_chunks(**remote, f, need, columns);
    if (!ready) return std::unexpected(wrap(ready.error()).fmt());
    if (!*ready) return std::unexpected(data::remote::RemoteFile::waiting_error().fmt());
  }

  Sample sample{per, step, {}};
  uint64_t matches = 0, left_out = 0;
  for (const auto& kr : reads) {
    const Plan& p = plans[kr.plan];
    auto rows = read_rows(*rd.src, f, p.group, kr.mask, kr.count);
    if (!rows) return std::unexpected(rows.error());
    size_t k = 0;
    for (size_t r = 0; r < p.usable; ++r) {
      if (!kr.mask[r]) continue;
      size_t i = k++;
      bool passed_over = false;
      auto geometry = row_geometry(*rows, i, passed_over);
      if (passed_over) ++left_out;
      if (!geometry) continue;
      if (q.box && !data::geometry::bbox_intersects(*geometry, q.box)) continue;
      if (thin_by_match) {
        uint64_t before = matches++;
        if (before % sample.stride != 0) continue;
      }
      sample.push(data::Feature{sat_add(p.first_id, r), std::move(*geometry), row_values(f, *rows, i)});
    }
  }
  ViewFeatures out;
  out.features = std::move(sample.list);
  out.total = thin_by_match ? matches : view_budget::sat_mul(total, group_step);
  out.second = left_out;
  out.complete = sample.stride == 1 && group_step == 1;
  return out;
}

}  // namespace tolvane::map
