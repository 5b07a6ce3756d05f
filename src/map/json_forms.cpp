#include "map/json_forms.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tolvane::map::json_forms {
namespace {

void write_text(const std::string& s, std::string& out) {
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_point(const data::Point& p, std::string& out) {
  out += "{\"x\":";
  write_float(p.x, out);
  out += ",\"y\":";
  write_float(p.y, out);
  out += '}';
}

void write_points(const std::vector<data::Point>& pts, std::string& out) {
  out += '[';
  for (size_t i = 0; i < pts.size(); ++i) {
    if (i) out += ',';
    write_point(pts[i], out);
  }
  out += ']';
}

template <class T, class F>
void write_list(const std::vector<T>& items, std::string& out, F each) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    each(items[i]);
  }
  out += ']';
}

std::expected<double, std::string> read_coord(const nlohmann::json& j) {
  if (j.is_null()) return std::numeric_limits<double>::quiet_NaN();
  if (!j.is_number()) return std::unexpected(std::string("a coordinate is not a number"));
  return j.get<double>();
}

std::expected<data::Point, std::string> read_point(const nlohmann::json& j) {
  if (!j.is_object() || !j.contains("x") || !j.contains("y"))
    return std::unexpected(std::string("a point needs \"x\" and \"y\""));
  auto x = read_coord(j["x"]);
  auto y = read_coord(j["y"]);
  if (!x) return std::unexpected(x.error());
  if (!y) return std::unexpected(y.error());
  return data::Point{*x, *y};
}

std::expected<std::vector<data::Point>, std::string> read_points(const nlohmann::json& j) {
  if (!j.is_array()) return std::unexpected(std::string("a list of points is not an array"));
  std::vector<data::Point> out;
  for (const auto& p : j) {
    auto pt = read_point(p);
    if (!pt) return std::unexpected(pt.error());
    out.push_back(*pt);
  }
  return out;
}

}  // namespace

void write_float(double x, std::string& out) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  std::string s = fmt::format("{}", x);
  auto e = s.find('e');
  if (e != std::string::npos) {
    // 1e+20 -> 1e20, 1e-07 -> 1e-7
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    s = mant + "e" + (neg ? "-" : "") + exp;
  } else if (s.find('.') == std::string::npos) {
    s += ".0";
  }
  out += s;
}

void write_value(const data::Value& v, std::string& out) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, data::Null>) {
          out += "\"Null\"";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out += fmt::format("{{\"Int\":{}}}", x);
        } else if constexpr (std::is_same_v<T, double>) {
          out += "{\"Float\":";
          write_float(x, out);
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

void write_geometry(const data::Geometry& g, std::string& out) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, data::Point>) {
          out += "{\"Point\":";
          write_point(x, out);
        } else if constexpr (std::is_same_v<T, data::MultiPoint>) {
          out += "{\"MultiPoint\":";
          write_points(x.points, out);
        } else if constexpr (std::is_same_v<T, data::MultiLineString>) {
          out += "{\"Line\":";
          write_list(x.lines, out, [&](const auto& l) { write_points(l, out); });
        } else {
          out += "{\"Polygon\":";
          write_list(x.polygons, out, [&](const auto& poly) {
            write_list(poly, out, [&](const auto& ring) { write_points(ring, out); });
          });
        }
        out += '}';
      },
      g);
}

std::expected<data::Value, std::string> read_value(const nlohmann::json& j) {
  if (j.is_string() && j.get_ref<const std::string&>() == "Null") return data::Value{};
  if (!j.is_object() || j.size() != 1) return std::unexpected(std::string("not a value record"));
  auto it = j.begin();
  const std::string& key = it.key();
  const nlohmann::json& v = it.value();
  if (key == "Int" && v.is_number_integer()) return data::Value(v.get<int64_t>());
  if (key == "Float" && v.is_null()) return data::Value(std::numeric_limits<double>::quiet_NaN());
  if (key == "Float" && v.is_number()) return data::Value(v.get<double>());
  if (key == "Text" && v.is_string()) return data::Value(v.get<std::string>());
  if (key == "Bool" && v.is_boolean()) return data::Value(v.get<bool>());
  return std::unexpected(fmt::format("unknown value record \"{}\"", key));
}

std::expected<data::Geometry, std::string> read_geometry(const nlohmann::json& j) {
  if (!j.is_object() || j.size() != 1) return std::unexpected(std::string("not a geometry record"));
  auto it = j.begin();
  const std::string& key = it.key();
  const nlohmann::json& v = it.value();
  if (key == "Point") {
    auto p = read_point(v);
    if (!p) return std::unexpected(p.error());
    return data::Geometry{*p};
  }
  if (key == "MultiPoint") {
    auto pts = read_points(v);
    if (!pts) return std::unexpected(pts.error());
    return data::Geometry{data::MultiPoint{std::move(*pts)}};
  }
  if (key == "Line") {
    if (!v.is_array()) return std::unexpected(std::string("a line is not an array"));
    data::MultiLineString m;
    for (const auto& part : v) {
      auto pts = read_points(part);
      if (!pts) return std::unexpected(pts.error());
      m.lines.push_back(std::move(*pts));
    }
    return data::Geometry{std::move(m)};
  }
  if (key == "Polygon") {
    if (!v.is_array()) return std::unexpected(std::string("a polygon is not an array"));
    data::MultiPolygon m;
    for (const auto& poly : v) {
      if (!poly.is_array()) return std::unexpected(std::string("a polygon is not an array"));
      data::Polygon p;
      for (const auto& ring : poly) {
        auto pts = read_points(ring);
        if (!pts) return std::unexpected(pts.error());
        p.push_back(std::move(*pts));
      }
      m.polygons.push_back(std::move(p));
    }
    return data::Geometry{std::move(m)};
  }
  return std::unexpected(fmt::format("unknown geometry kind \"{}\": expected Point, MultiPoint, Line or Polygon", key));
}

}  // namespace tolvane::map::json_forms
