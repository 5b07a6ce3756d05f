#include "data/formats/shapefile/write.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "data/formats/shapefile/dbase_values.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::shapefile {
namespace {

constexpr std::string_view kWgs84Prj =
    "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
constexpr uint64_t kMaxWords = 0x7FFFFFFF;

void be32(std::string& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<char>(v >> (8 * i)));
}
void le32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}
void le16(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}
void f64(std::string& b, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>(u >> (8 * i)));
}

bool finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

std::vector<Point> finite_points(const std::vector<Point>& pts) {
  std::vector<Point> out;
  out.reserve(pts.size());
  for (const Point& p : pts)
    if (finite(p)) out.push_back(p);
  return out;
}

struct Shape {
  int32_t type = 0;
  std::vector<std::vector<Point>> parts;  // one part of one point for Point
};

double winding(const std::vector<Point>& r) {
  double s = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i) s += (r[i + 1].x - r[i].x) * (r[i + 1].y + r[i].y);
  return s;
}

void close_ring(std::vector<Point>& r) {
  if (r.front().x != r.back().x || r.front().y != r.back().y) r.push_back(r.front());
}

// The shape a feature gives, or none when it is left out.
std::optional<Shape> shape_of(const Feature& f, GeometryKind kind, bool multipoint) {
  if (!f.geometry) return std::nullopt;
  const Geometry& g = *f.geometry;
  Shape s;
  if (kind == GeometryKind::Point) {
    if (const auto* p = std::get_if<Point>(&g)) {
      if (!finite(*p)) return std::nullopt;
      s.type = multipoint ? 8 : 1;
      s.parts.push_back({*p});
      return s;
    }
    if (const auto* mp = std::get_if<MultiPoint>(&g)) {
      auto pts = finite_points(mp->points);
      if (pts.empty()) return std::nullopt;
      s.type = 8;
      s.parts.push_back(std::move(pts));
      return s;
    }
    return std::nullopt;
  }
  if (kind == GeometryKind::Polyline) {
    const auto* ml = std::get_if<MultiLineString>(&g);
    if (!ml) return std::nullopt;
    s.type = 3;
    for (const auto& line : ml->lines) {
      auto pts = finite_points(line);
      if (pts.size() >= 2) s.parts.push_back(std::move(pts));
    }
    if (s.parts.empty()) return std::nullopt;
    return s;
  }
  if (kind == GeometryKind::Polygon) {
    const auto* mp = std::get_if<MultiPolygon>(&g);
    if (!mp) return std::nullopt;
    s.type = 5;
    for (const auto& poly : mp->polygons) {
      if (poly.empty()) continue;
      auto outer = finite_points(poly[0]);
      if (outer.size() < 3) continue;
      close_ring(outer);
      if (winding(outer) < 0) std::reverse(outer.begin(), outer.end());
      s.parts.push_back(std::move(outer));
      for (size_t i = 1; i < poly.size(); ++i) {
        auto hole = finite_points(poly[i]);
        if (hole.size() < 3) continue;
        close_ring(hole);
        if (winding(hole) >= 0) std::reverse(hole.begin(), hole.end());
        s.parts.push_back(std::move(hole));
      }
    }
    if (s.parts.empty()) return std::nullopt;
    return s;
  }
  return std::nullopt;
}

struct Box {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  void add(const Point& p) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  void add(const Box& b) { x0 = std::min(x0, b.x0), y0 = std::min(y0, b.y0), x1 = std::max(x1, b.x1), y1 = std::max(y1, b.y1); }
};

std::string content_of(const Shape& s, Box& box) {
  std::string c;
  le32(c, static_cast<uint32_t>(s.type));
  if (s.type == 1) {
    const Point& p = s.parts[0][0];
    box.add(p);
    f64(c, p.x), f64(c, p.y);
    return c;
  }
  Box b;
  size_t n = 0;
  for (const auto& part : s.parts)
    for (const Point& p : part) b.add(p), ++n;
  f64(c, b.x0), f64(c, b.y0), f64(c, b.x1), f64(c, b.y1);
  box.add(b);
  if (s.type == 8) {
    le32(c, static_cast<uint32_t>(n));
  } else {
    le32(c, static_cast<uint32_t>(s.parts.size()));
    le32(c, static_cast<uint32_t>(n));
    uint32_t start = 0;
    for (const auto& part : s.parts) {
      le32(c, start);
      start += static_cast<uint32_t>(part.size());
    }
  }
  for (const auto& part : s.parts)
    for (const Point& p : part) f64(c, p.x), f64(c, p.y);
  return c;
}

std::string main_header(int32_t type, uint64_t words, const Box& box) {
  std::string h;
  be32(h, 9994);
  for (int i = 0; i < 5; ++i) be32(h, 0);
  be32(h, static_cast<uint32_t>(words));
  le32(h, 1000);
  le32(h, static_cast<uint32_t>(type));
  f64(h, box.x0), f64(h, box.y0), f64(h, box.x1), f64(h, box.y1);
  for (int i = 0; i < 4; ++i) f64(h, 0);
  return h;
}

std::string boundary_cut(std::string_view s, size_t limit) {
  if (s.size() <= limit) return std::string(s);
  return std::string(s.substr(0, utf8::floor_boundary(s, limit)));
}

bool iequal(std::string_view a, std::string_view b) { return text::iequals_ascii(a, b); }

struct Layout {
  std::vector<std::string> names;
  std::vector<char> types;
  std::vector<uint8_t> widths, decimals;
};

Layout field_layout(const Dataset& ds) {
  Layout l;
  std::vector<std::string> raw;
  for (const Field& f : ds.fields) raw.push_back(f.name);
  l.names = dbf_field_names(raw);
  for (size_t i = 0; i < ds.fields.size(); ++i) {
    switch (ds.fields[i].ty) {
      case FieldType::Integer: l.types.push_back('N'), l.widths.push_back(18), l.decimals.push_back(0); break;
      case FieldType::Double:
        l.types.push_back('N'), l.widths.push_back(24), l.decimals.push_back(dbf_decimals(ds, i));
        break;
      case FieldType::Boolean: l.types.push_back('L'), l.widths.push_back(1), l.decimals.push_back(0); break;
      case FieldType::Text: {
        size_t longest = 0;
        for (const Feature& f : ds.features())
          longest = std::max(longest, i < f.attrs.size() ? f.attrs[i].fmt().size() : size_t{6});
        l.types.push_back('C');
        l.widths.push_back(static_cast<uint8_t>(std::clamp<size_t>(longest, 1, 254)));
        l.decimals.push_back(0);
        break;
      }
    }
  }
  return l;
}

std::string dbf_header(const Layout& l, uint32_t records) {
  std::string b;
  b.push_back(0x03);
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  b.push_back(static_cast<char>(utc.tm_year & 0xFF));
  b.push_back(static_cast<char>(utc.tm_mon + 1));
  b.push_back(static_cast<char>(utc.tm_mday));
  le32(b, records);
  uint32_t record = 1;
  for (uint8_t w : l.widths) record += w;
  le16(b, static_cast<uint16_t>(32 + 32 * l.names.size() + 1));
  le16(b, static_cast<uint16_t>(record));
  b.append(17, '\0');
  b.push_back('\xF0');
  b.append(2, '\0');
  for (size_t i = 0; i < l.names.size(); ++i) {
    std::string d = l.names[i];
    d.resize(11, '\0');
    d.push_back(l.types[i]);
    d.append(4, '\0');
    d.push_back(static_cast<char>(l.widths[i]));
    d.push_back(static_cast<char>(l.decimals[i]));
    d.append(14, '\0');
    b += d;
  }
  b.push_back('\x0D');
  return b;
}

void dbf_record(std::string& out, const Dataset& ds, const Layout& l, const Feature& f) {
  DbaseRecord rec = dbase_values(ds.fields, l.names, l.decimals, f.attrs);
  out.push_back(' ');
  for (size_t i = 0; i < l.names.size(); ++i) {
    const DbaseValue& v = rec.at(l.names[i]);
    const size_t w = l.widths[i];
    std::string text;
    if (const auto* n = std::get_if<Numeric>(&v)) {
      if (n->number) {
        text = fmt::format("{:.{}f}", *n->number, l.decimals[i]);
        if (text.size() < w) text.insert(0, w - text.size(), ' ');
      }
    } else if (const auto* c = std::get_if<Character>(&v)) {
      if (c->text) text = boundary_cut(*c->text, w);
    } else if (const auto* b = std::get_if<Logical>(&v)) {
      if (b->value) text = *b->value ? "t" : "f";
    }
    text.resize(w, ' ');
    out += text;
  }
}

// The features a write gives a shape, for the value notices.
bool writes_shape(const Feature& f, GeometryKind kind) {
  return shape_of(f, kind, true).has_value();
}

std::string quoted_list(const std::vector<Field>& fields, const std::vector<uint64_t>& counts, uint64_t& total) {
  std::vector<std::string> names;
  total = 0;
  for (size_t i = 0; i < fields.size() && i < counts.size(); ++i) {
    total += counts[i];
    if (counts[i]) names.push_back(fields[i].name);
  }
  std::string out;
  for (size_t i = 0; i < names.size() && i < 5; ++i) out += (i ? ", '" : "'") + notice_excerpt(names[i]) + "'";
  if (names.size() > 5) out += fmt::format(" and {} more", names.size() - 5);
  return out;
}

std::string display_safe(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto d = utf8::decode(s, i);
    char32_t c = d.cp;
    bool blank = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
                 c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    if (blank)
      out.push_back(' ');
    else
      out.append(s.substr(i, d.len));
    i += d.len;
  }
  return out;
}

}  // namespace

std::string notice_excerpt(std::string_view text) {
  std::string safe = display_safe(text);
  if (safe.size() <= 40) return safe;
  return safe.substr(0, utf8::floor_boundary(safe, 40)) + "\xE2\x80\xA6";
}

std::vector<std::string> dbf_field_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  auto taken = [&](std::string_view n) {
    for (const auto& o : out)
      if (iequal(o, n)) return true;
    return false;
  };
  for (const auto& raw : names) {
    std::string name = boundary_cut(text::trim(raw), 10);
    if (name.empty()) name = "FIELD";
    if (taken(name)) {
      for (uint32_t n = 1; n <= 99'999; ++n) {
        std::string suffix = fmt::format("_{}", n);
        std::string candidate = boundary_cut(name, 10 - suffix.size()) + suffix;
        if (!taken(candidate)) {
          name = std::move(candidate);
          break;
        }
      }
    }
    out.push_back(std::move(name));
  }
  return out;
}

uint8_t dbf_decimals(const Dataset& ds, size_t field) {
  double m = 0;
  for (const Feature& f : ds.features()) {
    if (field >= f.attrs.size()) continue;
    const Value& v = f.attrs[field];
    std::optional<double> n;
    if (const auto* i = v.as_int()) n = static_cast<double>(*i);
    if (const auto* d = v.as_float(); d && std::isfinite(*d)) n = *d;
    if (const auto* t = v.as_text()) {
      auto p = text::parse_number(text::trim(*t));
      if (p && std::isfinite(*p)) n = p;
    }
    if (const auto* b = v.as_bool()) n = *b ? 1.0 : 0.0;
    if (n) m = std::max(m, std::fabs(*n));
  }
  if (!(m >= 1)) return 15;
  int digits = static_cast<int>(std::floor(std::log10(m))) + 1;
  return static_cast<uint8_t>(std::clamp(24 - (digits + 2), 0, 15));
}

std::optional<std::string> fit_field_names(const std::vector<Field>& fields, std::string_view layer) {
  std::vector<std::string> raw;
  for (const Field& f : fields) raw.push_back(f.name);
  auto fitted = dbf_field_names(raw);
  std::vector<std::pair<std::string, std::string>> changed;
  for (size_t i = 0; i < raw.size(); ++i)
    if (raw[i] != fitted[i]) changed.emplace_back(raw[i], fitted[i]);
  if (changed.empty()) return std::nullopt;
  std::string count =
      changed.size() == 1 ? std::string("1 field name was") : fmt::format("{} field names were", changed.size());
  std::string list;
  for (size_t i = 0; i < changed.size() && i < 5; ++i)
    list += fmt::format("{}'{}' \xE2\x86\x92 '{}'", i ? ", " : "", notice_excerpt(changed[i].first),
                        notice_excerpt(changed[i].second));
  std::string tail = changed.size() > 5 ? fmt::format(" and {} more", changed.size() - 5) : std::string();
  return fmt::format("{}: {} changed to fit a Shapefile (10 bytes at most, unique ignoring case): {}{}",
                     display_safe(layer), count, list, tail);
}

std::vector<std::string> dbf_value_notices(const Dataset& ds, std::string_view layer) {
  std::vector<std::string> out;
  if (ds.geometry_type == GeometryKind::Table) return out;
  const size_t nf = ds.fields.size();
  std::vector<uint8_t> decimals(nf, 0);
  std::vector<std::string> names;
  for (size_t i = 0; i < nf; ++i) {
    if (ds.fields[i].ty == FieldType::Double) decimals[i] = dbf_decimals(ds, i);
    names.push_back(fmt::format("f{}", i));  // unique keys for the conversion
  }
  std::vector<uint64_t> cut(nf), empty(nf), rounded(nf);
  for (const Feature& f : ds.features()) {
    if (!writes_shape(f, ds.geometry_type)) continue;
    DbaseRecord rec = dbase_values(ds.fields, names, decimals, f.attrs);
    for (size_t i = 0; i < nf && i < f.attrs.size(); ++i) {
      const Value& v = f.attrs[i];
      if (v.is_null()) continue;
      const DbaseValue& dv = rec.at(names[i]);
      switch (ds.fields[i].ty) {
        case FieldType::Text:
          if (v.fmt().size() > 254) ++cut[i];
          break;
        case FieldType::Boolean:
          if (v.as_float() || v.as_text()) ++empty[i];
          break;
        case FieldType::Integer: case FieldType::Double: {
          const auto& n = std::get<Numeric>(dv);
          if (!n.number) {
            ++empty[i];
            break;
          }
          double original = 0;
          if (const auto* iv = v.as_int()) original = static_cast<double>(*iv);
          else if (const auto* d = v.as_float()) original = *d;
          else if (const auto* t = v.as_text()) original = text::parse_number(text::trim(*t)).value_or(0);
          else if (const auto* b = v.as_bool()) original = *b ? 1 : 0;
          std::string stored = fmt::format("{:.{}f}", *n.number, decimals[i]);
          if (text::parse_number(stored).value_or(NAN) != original) ++rounded[i];
          break;
        }
      }
    }
  }
  const std::string name = display_safe(layer);
  uint64_t total = 0;
  std::string list = quoted_list(ds.fields, cut, total);
  if (total)
    out.push_back(fmt::format("{}: {} cut to at most 254 bytes, in {}", name,
                              total == 1 ? std::string("1 text value was") : fmt::format("{} text values were", total),
                              list));
  list = quoted_list(ds.fields, empty, total);
  if (total)
    out.push_back(fmt::format(
        "{}: {} left empty, in {}", name,
        total == 1 ? std::string("1 value couldn't be written to its dBase field and was")
                   : fmt::format("{} values couldn't be written to their dBase fields and were", total),
        list));
  list = quoted_list(ds.fields, rounded, total);
  if (total)
    out.push_back(fmt::format("{}: {} rounded to fit dBase field precision, in {}", name,
                              total == 1 ? std::string("1 number was") : fmt::format("{} numbers were", total), list));
  return out;
}

std::expected<ShapefileOutput, DataError> write(const Dataset& ds, const Crs& crs) {
  if (ds.fields.size() > 2046)
    return std::unexpected(DataError::message(fmt::format("Shapefile: {} fields are more than dBase holds (2,046)", ds.fields.size())));
  Layout layout = field_layout(ds);
  uint32_t record_length = 1;
  for (uint8_t w : layout.widths) record_length += w;
  if (record_length > 65535)
    return std::unexpected(DataError::message(
        fmt::format("Shapefile: a record of {} bytes is longer than dBase holds (65,535)", record_length)));

  bool multipoint = false;
  if (ds.geometry_type == GeometryKind::Point)
    for (const Feature& f : ds.features())
      if (f.geometry && std::holds_alternative<MultiPoint>(*f.geometry)) multipoint = true;
  int32_t file_type = ds.geometry_type == GeometryKind::Point ? (multipoint ? 8 : 1)
                      : ds.geometry_type == GeometryKind::Polyline ? 3
                      : ds.geometry_type == GeometryKind::Polygon ? 5 : 0;

  ShapefileOutput out;
  std::string shp_body, shx_body, dbf_rows;
  Box file_box;
  uint64_t offset = 50;
  uint32_t records = 0;
  if (ds.geometry_type != GeometryKind::Table) {
    for (const Feature& f : ds.features()) {
      auto shape = shape_of(f, ds.geometry_type, multipoint);
      if (!shape) {
        ++out.left_out;
        continue;
      }
      std::string content = content_of(*shape, file_box);
      uint64_t words = content.size() / 2;
      if (offset + 4 + words > kMaxWords)
        return std::unexpected(DataError::message("Shapefile: the .shp would pass its 4 GiB limit"));
      ++records;
      be32(shp_body, records);
      be32(shp_body, static_cast<uint32_t>(words));
      shp_body += content;
      be32(shx_body, static_cast<uint32_t>(offset));
      be32(shx_body, static_cast<uint32_t>(words));
      offset += 4 + words;
      dbf_record(dbf_rows, ds, layout, f);
    }
  }
  if (records == 0)
    return std::unexpected(DataError::unsupported_file_type(
        ds.geometry_type == GeometryKind::Table ? "a table without geometry as a Shapefile"
                                                : "a layer with no features to draw as a Shapefile"));
  out.members.emplace_back("shp", main_header(file_type, offset, file_box) + shp_body);
  out.members.emplace_back("shx", main_header(file_type, 50 + 4 * uint64_t{records}, file_box) + shx_body);
  out.members.emplace_back("dbf", dbf_header(layout, records) + dbf_rows + '\x1A');
  if (crs.kind == Crs::Kind::Wgs84)
    out.members.emplace_back("prj", std::string(kWgs84Prj));
  else if (auto wkt = crs.to_wkt())
    out.members.emplace_back("prj", *wkt);
  out.members.emplace_back("cpg", "UTF-8");
  return out;
}

}  // namespace tolvane::data::shapefile
