#include "data/formats/parquet/geoparquet_write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/geometry/wkb.hpp"
#include "data/utf8.hpp"

namespace tolvane::data::parquet {
namespace {

DataError wrap(const std::string& e) { return DataError::message(fmt::format("GeoParquet: {}", e)); }

char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// Unicode white space trimmed from both ends.
std::string_view trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    auto d = utf8::decode(s, b);
    if (!utf8::is_white_space(d.cp)) break;
    b += d.len;
  }
  size_t e = s.size();
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (uint8_t(s[start]) & 0xC0) == 0x80) --start;
    auto d = utf8::decode(s, start);
    if (start + d.len != e || !utf8::is_white_space(d.cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::optional<int64_t> text_integer(std::string_view s) {
  s = trim(s);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  // Accumulate as a negative number so that the lowest value fits.
  int64_t v = 0;
  for (char c : s) {
    int d = c - '0';
    if (v < (INT64_MIN + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

std::optional<double> text_float(std::string_view s) {
  s = trim(s);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Digits, an optional fraction and exponent; nothing else (no inf, nan, hex).
  size_t i = 0, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t k = j;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
    if (k == j) return std::nullopt;
    i = k;
  }
  if (i != s.size()) return std::nullopt;
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (r.ec == std::errc::result_out_of_range) return std::nullopt;
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return neg ? -d : d;
}

std::string_view type_name(const Geometry& g) {
  switch (g.index()) {
    case 0:
      return "Point";
    case 1:
      return "MultiPoint";
    case 2:
      return "MultiLineString";
    default:
      return "MultiPolygon";
  }
}

const Value* value_at(const Feature& f, size_t i) { return i < f.attrs.size() ? &f.attrs[i] : nullptr; }

std::expected<void, DataError> put(FileWriter& w, const ColumnBatch& b) {
  if (auto r = w.write_column(b); !r) return std::unexpected(wrap(r.error()));
  return {};
}

std::vector<SchemaElement> build_schema(bool has_geometry, const std::vector<Field>& fields, const std::string& geom,
                                        const std::string& bbox) {
  std::vector<SchemaElement> s;
  SchemaElement root;
  root.name = "schema";
  root.num_children = int32_t(fields.size() + (has_geometry ? 2 : 0));
  s.push_back(root);
  auto leaf = [](std::string name, Physical t, Repetition r) {
    SchemaElement e;
    e.name = std::move(name);
    e.type = t;
    e.repetition = r;
    return e;
  };
  if (has_geometry) {
    s.push_back(leaf(geom, Physical::ByteArray, Repetition::Optional));
    SchemaElement g;
    g.name = bbox;
    g.repetition = Repetition::Optional;
    g.num_children = 4;
    s.push_back(g);
    for (const char* n : {"xmin", "ymin", "xmax", "ymax"}) s.push_back(leaf(n, Physical::Double, Repetition::Required));
  }
  for (const auto& f : fields) {
    switch (f.ty) {
      case FieldType::Integer:
        s.push_back(leaf(f.name, Physical::Int64, Repetition::Optional));
        break;
      case FieldType::Double:
        s.push_back(leaf(f.name, Physical::Double, Repetition::Optional));
        break;
      case FieldType::Text: {
        auto e = leaf(f.name, Physical::ByteArray, Repetition::Optional);
        e.converted_type = converted::kUtf8;
        e.logical = LogicalType{LogicalType::String};
        s.push_back(std::move(e));
        break;
      }
      case FieldType::Boolean:
        s.push_back(leaf(f.name, Physical::Boolean, Repetition::Optional));
        break;
    }
  }
  return s;
}

std::string geo_json(const RowGroupContext& ctx, const std::string& geom, const std::string& bbox) {
  auto types = ctx.geometry_types;
  std::sort(types.begin(), types.end());
  nlohmann::json col = nlohmann::json::object();
  col["encoding"] = "WKB";
  col["geometry_types"] = types;
  nlohmann::json cov = nlohmann::json::object();
  for (const char* k : {"xmin", "ymin", "xmax", "ymax"}) cov[k] = nlohmann::json::array({bbox, k});
  col["covering"] = {{"bbox", cov}};
  const auto& e = ctx.extent;
  if (e.min_x <= e.max_x && e.min_y <= e.max_y) col["bbox"] = {e.min_x, e.min_y, e.max_x, e.max_y};
  nlohmann::json geo = nlohmann::json::object();
  geo["version"] = "1.1.0";
  geo["primary_column"] = geom;
  geo["columns"] = {{geom, col}};
  return geo.dump();
}

// The steps both entry points share, around the rows the caller supplies.
template <class Rows>
std::expected<void, DataError> write_file(GeometryKind kind, const std::vector<Field>& fields, ByteSink sink,
                                          Rows&& rows) {
  const bool has_geometry = kind != GeometryKind::Table;
  const std::string geom = unique_column_name(fields, "geometry");
  const std::string bbox = unique_column_name(fields, "bbox");
  auto w = FileWriter::create(build_schema(has_geometry, fields, geom, bbox), std::move(sink), "Tarnwick");
  if (!w) return std::unexpected(wrap(w.error()));
  RowGroupContext ctx;
  ctx.writer = &*w;
  ctx.has_geometry = has_geometry;
  ctx.fields = &fields;
  ctx.field_count = fields.size();
  if (auto r = rows(ctx); !r) return r;
  if (has_geometry) w->add_key_value("geo", geo_json(ctx, geom, bbox));
  if (auto r = w->close(); !r) return std::unexpected(wrap(r.error()));
  return {};
}

}  // namespace

std::string unique_column_name(const std::vector<Field>& fields, std::string_view base) {
  auto taken = [&](std::string_view n) {
    return std::any_of(fields.begin(), fields.end(), [&](const Field& f) { return ascii_iequals(f.name, n); });
  };
  if (!taken(base)) return std::string(base);
  for (uint64_t n = 1;; ++n) {
    std::string c = fmt::format("{}_{}", base, n);
    if (!taken(c)) return c;
  }
}

std::optional<int64_t> to_integer_column(const Value& v) {
  if (auto i = v.as_int()) return *i;
  if (auto f = v.as_float()) {
    if (std::isfinite(*f) && std::trunc(*f) == *f && std::fabs(*f) < 9e18) return int64_t(*f);
    return std::nullopt;
  }
  if (auto t = v.as_text()) return text_integer(*t);
  if (auto b = v.as_bool()) return *b ? 1 : 0;
  return std::nullopt;
}

std::optional<double> to_double_column(const Value& v) {
  if (auto i = v.as_int()) return double(*i);
  if (auto f = v.as_float()) return std::isfinite(*f) ? std::optional<double>(*f) : std::nullopt;
  if (auto t = v.as_text()) return text_float(*t);
  if (auto b = v.as_bool()) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

std::optional<std::string> to_text_column(const Value& v) {
  if (v.is_null()) return std::nullopt;
  if (auto t = v.as_text()) return *t;
  return v.fmt();
}

std::optional<bool> to_boolean_column(const Value& v) {
  if (auto i = v.as_int()) return *i != 0;
  if (auto b = v.as_bool()) return *b;
  return std::nullopt;
}

std::expected<void, DataError> write_geometry_column(RowGroupContext& ctx, std::span<const Feature> features) {
  size_t at = 0;
  while (at < features.size()) {
    auto batch = features.subspan(at, std::min(kRowGroupRows, features.size() - at));
    at += batch.size();
    std::vector<std::optional<geom::Extent>> boxes(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
      const auto& g = batch[i].geometry;
      if (!g) continue;
      std::string name(type_name(*g));
      if (std::find(ctx.geometry_types.begin(), ctx.geometry_types.end(), name) == ctx.geometry_types.end())
        ctx.geometry_types.push_back(name);
      geom::Extent b = geometry::bbox(*g);
      geom::Extent& e = ctx.extent;
      if (!(e.min_x <= e.max_x && e.min_y <= e.max_y)) e = b;
      else if (b.min_x <= b.max_x && b.min_y <= b.max_y)
        e = {std::min(e.min_x, b.min_x), std::min(e.min_y, b.min_y), std::max(e.max_x, b.max_x),
             std::max(e.max_y, b.max_y)};
      if (b.min_x <= b.max_x && b.min_y <= b.max_y) boxes[i] = b;
    }
    FileWriter& w = *ctx.writer;
    if (auto r = w.begin_row_group(); !r) return std::unexpected(wrap(r.error()));
    if (ctx.has_geometry) {
      ColumnBatch c;
      c.defs.reserve(batch.size());
      for (const auto& f : batch) {
        c.defs.push_back(f.geometry ? 1 : 0);
        if (f.geometry) {
          auto wkb = geometry::to_wkb(*f.geometry);
          c.bytes.emplace_back(reinterpret_cast<const char*>(wkb.data()), wkb.size());
        }
      }
      if (auto r = put(w, c); !r) return r;
      for (int k = 0; k < 4; ++k) {
        ColumnBatch b;
        b.defs.reserve(batch.size());
        for (const auto& box : boxes) {
          b.defs.push_back(box ? 1 : 0);
          if (box) b.reals.push_back(k == 0 ? box->min_x : k == 1 ? box->min_y : k == 2 ? box->max_x : box->max_y);
        }
        if (auto r = put(w, b); !r) return r;
      }
    }
    for (size_t fi = 0; fi < ctx.field_count; ++fi) {
      ColumnBatch c;
      c.defs.reserve(batch.size());
      const FieldType ty = (*ctx.fields)[fi].ty;
      for (const auto& f : batch) {
        const Value* v = value_at(f, fi);
        bool has = false;
        if (v) switch (ty) {
            case FieldType::Integer:
              if (auto x = to_integer_column(*v)) c.ints.push_back(*x), has = true;
              break;
            case FieldType::Double:
              if (auto x = to_double_column(*v)) c.reals.push_back(*x), has = true;
              break;
            case FieldType::Text:
              if (auto x = to_text_column(*v)) c.bytes.push_back(std::move(*x)), has = true;
              break;
            case FieldType::Boolean:
              if (auto x = to_boolean_column(*v)) c.ints.push_back(*x ? 1 : 0), has = true;
              break;
          }
        c.defs.push_back(has ? 1 : 0);
      }
      if (auto r = put(w, c); !r) return r;
    }
    if (auto r = w.end_row_group(); !r) return std::unexpected(wrap(r.error()));
  }
  return {};
}

std::expected<std::vector<uint8_t>, DataError> write_geoparquet(const Dataset& ds) {
  std::vector<uint8_t> out;
  ByteSink sink = [&out](std::span<const uint8_t> b) -> std::expected<void, std::string> {
    out.insert(out.end(), b.begin(), b.end());
    return {};
  };
  auto r = write_file(ds.geometry_type, ds.fields, sink,
                      [&](RowGroupContext& ctx) { return write_geometry_column(ctx, ds.features()); });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<void, DataError> write_geoparquet_chunks(GeometryKind kind, const std::vector<Field>& fields,
                                                       const ByteSink& out, const FeatureFeed& feed) {
  return write_file(kind, fields, out, [&](RowGroupContext& ctx) {
    FeatureSink sink = [&ctx](std::span<const Feature> batch) { return write_geometry_column(ctx, batch); };
    return feed(sink);
  });
}

}  // namespace tolvane::data::parquet
