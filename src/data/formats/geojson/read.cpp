#include "data/formats/geojson/read.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/formats/geojson/decode.hpp"
#include "data/formats/geojson/objects.hpp"
#include "data/text.hpp"

namespace tolvane::data::geojson {
namespace {

using Json = nlohmann::json;
namespace js = tolvane::data::json;

constexpr std::string_view kMissingType = "GeoJSON: missing \"type\"";
constexpr size_t kFeatureDepth = 127;

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "version{sep}code": the version only digits and dots (maybe empty), the code
// holding no further separator.
std::optional<std::string_view> code_after_version(std::string_view tail, char sep) {
  size_t cut = tail.find(sep);
  if (cut == std::string_view::npos) return std::nullopt;
  for (char c : tail.substr(0, cut))
    if (!((c >= '0' && c <= '9') || c == '.')) return std::nullopt;
  std::string_view code = tail.substr(cut + 1);
  if (code.find(sep) != std::string_view::npos) return std::nullopt;
  return code;
}

std::string cut_80(std::string_view s) {
  // First 80 characters, at a character boundary.
  size_t chars = 0, i = 0;
  while (i < s.size() && chars < 80) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  if (i >= s.size()) return std::string(s);
  return std::string(s.substr(0, i)) + "\u2026";
}

}  // namespace

bool is_supported_crs_name(std::string_view name) {
  std::string up = upper_ascii(text::trim(name));
  std::string_view s = up;
  auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (s.substr(0, prefix.size()) == prefix) return s.substr(prefix.size());
    return std::nullopt;
  };
  if (s == "CRS84" || s == "OGC:CRS84") return true;
  if (auto t = after("EPSG:")) return all_digits(*t);
  if (auto t = after("URN:OGC:DEF:CRS:EPSG:")) {
    auto code = code_after_version(*t, ':');
    return code && all_digits(*code);
  }
  if (auto t = after("URN:OGC:DEF:CRS:OGC:")) {
    auto code = code_after_version(*t, ':');
    return code && *code == "CRS84";
  }
  if (auto t = after("OGC:")) {
    auto code = code_after_version(*t, ':');
    return code && *code == "CRS84";
  }
  for (std::string_view host : {"HTTP://WWW.OPENGIS.NET", "HTTPS://WWW.OPENGIS.NET"}) {
    if (auto t = after(std::string(host) + "/DEF/CRS/EPSG/")) {
      auto code = code_after_version(*t, '/');
      return code && all_digits(*code);
    }
    if (auto t = after(std::string(host) + "/DEF/CRS/OGC/")) {
      auto code = code_after_version(*t, '/');
      return code && *code == "CRS84";
    }
  }
  return false;
}

std::expected<Json, js::JsonError> scan_collection_members(std::string_view text, FeatureSink& sink,
                                                              size_t max_depth) {
  using js::JsonError;
  js::Cursor c(text, max_depth);
  Json members = Json::object();
  char first = c.peek_ws();
  if (c.at_end()) return std::unexpected(c.error(JsonError::Kind::Eof, "EOF while parsing a value"));
  if (first != '{')
    return std::unexpected(c.error(JsonError::Kind::InvalidType, "invalid type: expected a GeoJSON object"));
  auto walked = c.each_member([&](std::string_view name) -> std::expected<void, JsonError> {
    if (name == "features") {
      sink.begin_features();
      if (c.peek_ws() != '[') {
        if (c.at_end()) return std::unexpected(c.error(JsonError::Kind::Eof, "EOF while parsing a value"));
        return std::unexpected(c.error(JsonError::Kind::InvalidType, "invalid type: expected an array of features"));
      }
      if (2 > max_depth) return std::unexpected(c.depth_error());
      return c.each_item([&]() -> std::expected<void, JsonError> {
        auto raw = c.skip_value(2);
        if (!raw) return std::unexpected(raw.error());
        sink.feature_text(*raw);
        return {};
      });
    }
    auto v = c.value(1);
    if (!v) return std::unexpected(v.error());
    members[std::string(name)] = std::move(*v);
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  c.skip_ws();
  if (!c.at_end()) return std::unexpected(c.error(JsonError::Kind::Trailing, "trailing characters"));
  return members;
}

void FeatureCollector::begin_features() {
  schema.clear();
  pending.clear();
  zm.clear();
  unreadable = 0;
}

void FeatureCollector::place(std::optional<Geometry> geometry, bool zm_flag) {
  Feature f;
  f.geometry = std::move(geometry);
  uint32_t width = 0;
  for (const auto& [pos, value] : scratch_) width = std::max(width, pos + 1);
  f.attrs.resize(width);
  for (auto& [pos, value] : scratch_) f.attrs[pos] = std::move(value);
  scratch_.clear();
  pending.push_back(std::move(f));
  zm.push_back(zm_flag ? 1 : 0);
}

void FeatureCollector::feature_text(std::string_view raw) {
  DecodedFeature d;
  scratch_.clear();
  if (!decode_feature(raw, schema, &scratch_, d, kFeatureDepth) || (d.has_geometry_member && !d.geometry)) {
    // The feature is dropped; the fields it named stay observed.
    scratch_.clear();
    ++unreadable;
    return;
  }
  place(std::move(d.geometry), d.zm);
}

void FeatureCollector::add_value(const Json& feature) {
  scratch_.clear();
  if (!feature.is_object()) {
    place(std::nullopt, false);
    return;
  }
  auto props = feature.find("properties");
  if (props != feature.end() && props->is_object()) {
    for (auto it = props->begin(); it != props->end(); ++it) {  // ascending byte order of names
      size_t pos = schema.observe(it.key(), it.value());
      scratch_.emplace_back(static_cast<uint32_t>(pos), Value::from_json(it.value()));
    }
  }
  std::optional<Geometry> geometry;
  bool zm_flag = false;
  auto geom = feature.find("geometry");
  if (geom != feature.end() && !geom->is_null()) {
    geometry = geometry_from_json(*geom);
    if (!geometry) {
      scratch_.clear();
      ++unreadable;
      return;
    }
    zm_flag = has_zm(*geom);
  }
  place(std::move(geometry), zm_flag);
}

std::optional<ResolvedCrs> crs_from_member(const Json& members, std::vector<std::string>& notes) {
  auto it = members.find("crs");
  if (it == members.end() || it->is_null()) return std::nullopt;
  const Json& crs = *it;

  std::string what = "of an unknown shape";
  const Json* name = nullptr;
  const Json* type = nullptr;
  if (crs.is_object()) {
    auto t = crs.find("type");
    if (t != crs.end() && t->is_string()) type = &*t;
    auto p = crs.find("properties");
    if (p != crs.end() && p->is_object()) {
      auto n = p->find("name");
      if (n != p->end() && n->is_string()) name = &*n;
    }
  }
  if (name) {
    what = "\"" + cut_80(name->get_ref<const std::string&>()) + "\"";
  } else if (type) {
    what = "of type \"" + cut_80(type->get_ref<const std::string&>()) + "\"";
  }
  auto refuse = [&](std::string_view reason) -> std::optional<ResolvedCrs> {
    notes.push_back(fmt::format("GeoJSON crs {}: {}; coordinates are read as longitude/latitude", what, reason));
    return std::nullopt;
  };

  if (!type || type->get_ref<const std::string&>() != "name") return refuse("only named coordinate systems are supported");
  if (!name) return refuse("it has no properties.name");
  const std::string& n = name->get_ref<const std::string&>();
  if (n.size() > 256 || !is_supported_crs_name(n)) return refuse("only EPSG codes and CRS84 are supported");
  auto parsed = Crs::parse(n);
  if (!parsed) return refuse(parsed.error());
  if (*parsed == Crs::wgs84()) return std::nullopt;
  auto projection = parsed->projection();
  if (!projection) return refuse(projection.error());
  return ResolvedCrs{*parsed, std::move(*projection)};
}

io::ImportedLayer build_dataset(FeatureCollector& col, const Json& members, std::string_view name) {
  io::ImportedLayer out;
  std::vector<Field> fields = col.schema.fields();
  out.dataset = Dataset(std::string(name), GeometryKind::Table, fields);
  if (col.unreadable != 0) out.notes.push_back(fmt::format("{} features had unreadable geometry", col.unreadable));
  std::optional<ResolvedCrs> crs = crs_from_member(members, out.notes);

  // Kept features are compacted in place and the list is handed over whole.
  std::vector<Feature>& rows = col.pending;
  size_t kept = 0;
  uint64_t not_converted = 0, zm = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    Feature& f = rows[i];
    if (crs && f.geometry) {
      f.geometry = io::geometry_to_lon_lat(*f.geometry, crs->projection);
      if (!f.geometry) {
        ++not_converted;
        continue;
      }
    }
    f.id = i + 1;
    f.attrs.resize(fields.size());
    for (size_t k = 0; k < fields.size(); ++k) {
      FieldType ty = fields[k].ty;
      Value& v = f.attrs[k];
      // Only values whose kind differs from the field's final type change.
      if ((ty == FieldType::Double && v.as_int()) || (ty == FieldType::Text && !v.is_null() && !v.as_text()))
        v = conform_to(std::move(v), ty);
    }
    if (col.zm[i]) ++zm;
    if (kept != i) rows[kept] = std::move(f);
    ++kept;
  }
  rows.resize(kept);
  out.dataset.set_features(std::move(rows));
  col.pending = {};
  out.dataset.geometry_type = majority_kind(out.dataset);
  if (crs) {
    out.dataset.crs = crs->crs;
    if (not_converted != 0) {
      out.notes.push_back(fmt::format("{} features couldn't be converted from {} to longitude/latitude and were skipped",
                                      not_converted, crs->crs.code_text()));
      out.dataset.crs_incomplete = true;
    }
  }
  out.dataset.note_zm_dropped(zm, out.notes);
  out.skipped = col.unreadable + not_converted;
  return out;
}

std::expected<io::ImportedLayer, DataError> read_value(const Json& value, std::string_view name) {
  if (!value.is_object()) return std::unexpected(DataError::message(std::string(kMissingType)));
  auto type = value.find("type");
  if (type == value.end() || !type->is_string()) return std::unexpected(DataError::message(std::string(kMissingType)));
  const std::string& t = type->get_ref<const std::string&>();
  FeatureCollector col;
  Json members = Json::object();
  if (t == "Feature") {
    col.add_value(value);
  } else if (t == "FeatureCollection") {
    auto features = value.find("features");
    if (features != value.end() && features->is_array())
      for (const Json& f : *features) col.add_value(f);
    auto crs = value.find("crs");
    if (crs != value.end()) members["crs"] = *crs;
  } else {
    Json feature = Json::object();
    feature["type"] = "Feature";
    feature["geometry"] = value;
    feature["properties"] = Json::object();
    col.add_value(feature);
  }
  return build_dataset(col, members, name);
}

std::expected<io::ImportedLayer, DataError> read_text(std::string_view text, std::string_view name) {
  // A byte-order mark is common in files saved by desktop editors.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  FeatureCollector col;
  auto members = scan_collection_members(text, col);
  if (members) {
    auto type = members->find("type");
    if (type == members->end() || !type->is_string())
      return std::unexpected(DataError::message(std::string(kMissingType)));
    if (type->get_ref<const std::string&>() == "FeatureCollection") return build_dataset(col, *members, name);
    return read_value(*members, name);
  }
  auto whole = js::parse(text, 127);
  if (!whole) return std::unexpected(DataError::message("GeoJSON: " + whole.error().text()));
  return read_value(*whole, name);
}

std::vector<Value> attrs_for_fields(const Json& feature, const std::vector<Field>& fields) {
  std::vector<Value> out(fields.size());
  if (!feature.is_object()) return out;
  auto props = feature.find("properties");
  if (props == feature.end() || !props->is_object()) return out;
  for (size_t i = 0; i < fields.size(); ++i) {
    auto m = props->find(fields[i].name);
    if (m != props->end()) out[i] = conform_to(Value::from_json(*m), fields[i].ty);
  }
  return out;
}

}  // namespace tolvane::data::geojson

namespace tolvane::data::io {

std::optional<Geometry> geometry_to_lon_lat(const Geometry& geometry, const crs::Projection& projection) {
  bool ok = true;
  auto conv = [&](Point& p) {
    if (!ok) return;
    auto r = projection.inverse(p.x, p.y);
    if (!r || !std::isfinite(r->first) || !std::isfinite(r->second) || std::fabs(r->first) > 180.5 ||
        std::fabs(r->second) > 90.5) {
      ok = false;
      return;
    }
    p = Point{r->first, r->second};
  };
  Geometry g = geometry;
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Point>) {
          conv(v);
        } else if constexpr (std::is_same_v<T, MultiPoint>) {
          for (auto& p : v.points) conv(p);
        } else if constexpr (std::is_same_v<T, MultiLineString>) {
          for (auto& l : v.lines)
            for (auto& p : l) conv(p);
        } else {
          for (auto& poly : v.polygons)
            for (auto& r : poly)
              for (auto& p : r) conv(p);
        }
      },
      g);
  if (!ok) return std::nullopt;
  return g;
}

}  // namespace tolvane::data::io
