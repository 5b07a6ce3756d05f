#include "data/formats/geojson/objects.hpp"

#include <cmath>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane::data::geojson {
namespace {

using json = nlohmann::json;

const json* member(const json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::vector<Point>> positions(const json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<Point> out;
  out.reserve(v.size());
  for (const json& p : v) {
    auto xy = position_from_json(p);
    if (!xy) return std::nullopt;
    out.push_back(Point{xy->first, xy->second});
  }
  return out;
}

std::optional<std::vector<std::vector<Point>>> position_lists(const json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::vector<Point>> out;
  out.reserve(v.size());
  for (const json& part : v) {
    auto pts = positions(part);
    if (!pts) return std::nullopt;
    out.push_back(std::move(*pts));
  }
  return out;
}

std::optional<Geometry> read_geometry(const json& value, int depth) {
  const json* type = member(value, "type");
  if (!type || !type->is_string()) return std::nullopt;
  const std::string& t = type->get_ref<const std::string&>();
  if (t == "GeometryCollection") {
    const json* members = member(value, "geometries");
    if (!members || !members->is_array() || members->size() != 1 || depth > 128) return std::nullopt;
    return read_geometry((*members)[0], depth + 1);
  }
  const json* coords = member(value, "coordinates");
  if (!coords) return std::nullopt;
  if (t == "Point") {
    auto xy = position_from_json(*coords);
    if (!xy) return std::nullopt;
    return Geometry{Point{xy->first, xy->second}};
  }
  if (t == "MultiPoint") {
    auto pts = positions(*coords);
    if (!pts) return std::nullopt;
    return Geometry{MultiPoint{std::move(*pts)}};
  }
  if (t == "LineString") {
    auto pts = positions(*coords);
    if (!pts) return std::nullopt;
    return Geometry{MultiLineString{{std::move(*pts)}}};
  }
  if (t == "MultiLineString") {
    auto parts = position_lists(*coords);
    if (!parts) return std::nullopt;
    return Geometry{MultiLineString{std::move(*parts)}};
  }
  if (t == "Polygon") {
    auto rings = position_lists(*coords);
    if (!rings) return std::nullopt;
    return Geometry{MultiPolygon{{std::move(*rings)}}};
  }
  if (t == "MultiPolygon") {
    if (!coords->is_array()) return std::nullopt;
    MultiPolygon mp;
    mp.polygons.reserve(coords->size());
    for (const json& poly : *coords) {
      auto rings = position_lists(poly);
      if (!rings) return std::nullopt;
      mp.polygons.push_back(std::move(*rings));
    }
    return Geometry{std::move(mp)};
  }
  return std::nullopt;
}

bool any_zm_position(const json& v, int depth) {
  if (!v.is_array() || depth > 128) return false;
  if (!v.empty() && v[0].is_number()) {
    for (size_t i = 2; i < v.size(); ++i)
      if (v[i].is_number()) return true;
    return false;
  }
  for (const json& e : v)
    if (any_zm_position(e, depth + 1)) return true;
  return false;
}

bool has_zm_at(const json& g, int depth) {
  if (!g.is_object() || depth > 128) return false;
  const json* type = member(g, "type");
  if (type && type->is_string() && type->get_ref<const std::string&>() == "GeometryCollection") {
    const json* members = member(g, "geometries");
    if (!members || !members->is_array()) return false;
    for (const json& m : *members)
      if (has_zm_at(m, depth + 1)) return true;
    return false;
  }
  const json* coords = member(g, "coordinates");
  return coords && any_zm_position(*coords, 0);
}

json points_json(const std::vector<Point>& pts) {
  json arr = json::array();
  for (const Point& p : pts) arr.push_back(position_array(p.x, p.y));
  return arr;
}

json lines_json(const std::vector<std::vector<Point>>& lines) {
  json arr = json::array();
  for (const auto& l : lines) arr.push_back(points_json(l));
  return arr;
}

json number_or_null(double d) { return std::isfinite(d) ? json(d) : json(nullptr); }

}  // namespace

std::optional<std::pair<double, double>> position_from_json(const json& value) {
  if (!value.is_array() || value.size() < 2 || !value[0].is_number() || !value[1].is_number()) return std::nullopt;
  double x = value[0].get<double>();
  double y = value[1].get<double>();
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return std::pair{x, y};
}

std::optional<Geometry> geometry_from_json(const json& value) { return read_geometry(value, 0); }

bool has_zm(const json& geometry) { return has_zm_at(geometry, 0); }

json position_array(double x, double y) { return json::array({number_or_null(x), number_or_null(y)}); }

json geometry_to_json(const Geometry& geometry) {
  json out = json::object();
  if (const auto* p = std::get_if<Point>(&geometry)) {
    out["type"] = "Point";
    out["coordinates"] = position_array(p->x, p->y);
  } else if (const auto* mp = std::get_if<MultiPoint>(&geometry)) {
    out["type"] = "MultiPoint";
    out["coordinates"] = points_json(mp->points);
  } else if (const auto* ml = std::get_if<MultiLineString>(&geometry)) {
    if (ml->lines.size() == 1) {
      out["type"] = "LineString";
      out["coordinates"] = points_json(ml->lines[0]);
    } else {
      out["type"] = "MultiLineString";
      out["coordinates"] = lines_json(ml->lines);
    }
  } else if (const auto* mpg = std::get_if<MultiPolygon>(&geometry)) {
    if (mpg->polygons.size() == 1) {
      out["type"] = "Polygon";
      out["coordinates"] = lines_json(mpg->polygons[0]);
    } else {
      out["type"] = "MultiPolygon";
      json arr = json::array();
      for (const auto& poly : mpg->polygons) arr.push_back(lines_json(poly));
      out["coordinates"] = std::move(arr);
    }
  }
  return out;
}

json feature_to_json(const std::vector<Field>& fields, const Feature& feature) {
  json props = json::object();
  size_t n = std::min(fields.size(), feature.attrs.size());
  for (size_t i = 0; i < n; ++i) {
    const Value& v = feature.attrs[i];
    json& slot = props[fields[i].name];
    if (const auto* iv = v.as_int()) {
      slot = *iv;
    } else if (const auto* fv = v.as_float()) {
      slot = number_or_null(*fv);
    } else if (const auto* tv = v.as_text()) {
      slot = *tv;
    } else if (const auto* bv = v.as_bool()) {
      slot = *bv;
    } else {
      slot = nullptr;
    }
  }
  json out = json::object();
  out["type"] = "Feature";
  out["id"] = feature.id;
  out["properties"] = std::move(props);
  out["geometry"] = feature.geometry ? geometry_to_json(*feature.geometry) : json(nullptr);
  return out;
}

json feature_to_value(const std::vector<Field>& fields, const Feature& feature) {
  return feature_to_json(fields, feature);
}

json dataset_to_value(const Dataset& dataset) {
  json features = json::array();
  for (const Feature& f : dataset.features()) features.push_back(feature_to_json(dataset.fields, f));
  json out = json::object();
  out["type"] = "FeatureCollection";
  out["name"] = dataset.name;
  out["features"] = std::move(features);
  return out;
}

}  // namespace tolvane::data::geojson
