#include "data/formats/gml/geometry.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "data/formats/xml/document.hpp"
#include "data/text.hpp"

namespace tolvane::data::gml {
namespace {

using xml::local_name;

constexpr std::string_view kGmlNamespace = "http://www.opengis.net/gml";

// Elements of a subtree (the element itself first) in document order.
template <typename F>
void each_element(const pugi::xml_node& top, F&& visit) {
  pugi::xml_node n = top;
  while (n) {
    if (n.type() == pugi::node_element) visit(n);
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != top && !n.next_sibling()) n = n.parent();
    if (n == top) break;
    n = n.next_sibling();
  }
}

std::string all_text(const pugi::xml_node& e) {
  std::string out;
  each_element(e, [&](const pugi::xml_node& el) {
    for (pugi::xml_node c = el.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  });
  return out;
}

std::optional<double> number(std::string_view s) { return text::parse_number(s); }

std::optional<uint64_t> plain_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<size_t> srs_dimension(pugi::xml_node e) {
  for (; e && e.type() == pugi::node_element; e = e.parent()) {
    if (auto v = xml::attribute(e, "srsDimension")) {
      auto d = plain_unsigned(*v);
      if (d && *d >= 2 && *d <= 4) return static_cast<size_t>(*d);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool read_numbers(const pugi::xml_node& e, std::string_view name, std::vector<Point>& out, bool& z) {
  std::vector<double> nums;
  const std::string text = all_text(e);
  for (std::string_view piece : xml::split_space(text)) {
    auto v = number(piece);
    if (!v) return false;
    nums.push_back(*v);
  }
  size_t n = nums.size();
  size_t dim = name == "posList" ? 2 : (n >= 2 && n <= 4 ? n : 2);
  if (auto d = srs_dimension(e)) dim = *d;
  if (n % dim != 0) return false;
  for (size_t i = 0; i < n; i += dim) out.push_back({nums[i], nums[i + 1]});
  if (n != 0 && dim >= 3) z = true;
  return true;
}

bool read_tuples(const pugi::xml_node& e, std::vector<Point>& out, bool& z) {
  std::string cs(xml::attribute(e, "cs").value_or(","));
  std::string ts(xml::attribute(e, "ts").value_or(" "));
  std::string text = all_text(e);
  std::vector<std::string_view> tuples;
  if (ts == " ") {
    tuples = xml::split_space(text);
  } else {
    std::string_view t = text;
    size_t start = 0;
    for (size_t i = 0; i <= t.size(); ++i) {
      if (i == t.size() || ts.find(t[i]) != std::string::npos) {
        tuples.push_back(t.substr(start, i - start));
        start = i + 1;
      }
    }
  }
  for (std::string_view raw : tuples) {
    std::string_view tuple = xml::trim_unicode_space(raw);
    if (tuple.empty()) continue;
    std::vector<double> nums;
    size_t start = 0;
    while (true) {
      size_t at = cs.empty() ? std::string_view::npos : tuple.find(cs, start);
      std::string_view part = xml::trim_unicode_space(tuple.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
      auto v = number(part);
      if (!v) return false;
      nums.push_back(*v);
      if (at == std::string_view::npos) break;
      start = at + cs.size();
    }
    if (nums.size() < 2) return false;
    out.push_back({nums[0], nums[1]});
    if (nums.size() >= 3) z = true;
  }
  return true;
}

std::optional<double> child_number(const pugi::xml_node& e, std::string_view name) {
  pugi::xml_node c = xml::child(e, name);
  if (!c) return std::nullopt;
  return number(xml::trim_unicode_space(all_text(c)));
}

// GML elements of a subtree with one of these names, in document order.
std::vector<pugi::xml_node> members(const pugi::xml_node& e, std::initializer_list<std::string_view> names) {
  std::vector<pugi::xml_node> out;
  each_element(e, [&](const pugi::xml_node& el) {
    if (el == e || !is_gml(el)) return;
    std::string_view n = local_name(el);
    if (std::find(names.begin(), names.end(), n) != names.end()) out.push_back(el);
  });
  return out;
}

}  // namespace

bool is_gml(const pugi::xml_node& e) {
  std::string ns = xml::namespace_of(e);
  return ns.size() >= kGmlNamespace.size() && std::string_view(ns).starts_with(kGmlNamespace);
}

bool is_geometry_name(std::string_view n) {
  for (std::string_view g : {"Point", "LineString", "LinearRing", "Curve", "Polygon", "Surface", "MultiPolygon",
                             "MultiSurface", "MultiLineString", "MultiCurve", "MultiPoint", "Box", "Envelope"})
    if (n == g) return true;
  return false;
}

std::optional<std::vector<Point>> read_coordinates(const pugi::xml_node& e, bool& z) {
  std::vector<Point> points;
  bool local_z = false, ok = true;
  each_element(e, [&](const pugi::xml_node& el) {
    if (!ok || !is_gml(el)) return;
    std::string_view n = local_name(el);
    if (n == "pos" || n == "posList" || n == "lowerCorner" || n == "upperCorner") {
      ok = read_numbers(el, n, points, local_z);
    } else if (n == "coordinates") {
      ok = read_tuples(el, points, local_z);
    } else if (n == "coord") {
      auto x = child_number(el, "X"), y = child_number(el, "Y");
      if (!x || !y) {
        ok = false;
        return;
      }
      if (child_number(el, "Z")) local_z = true;
      points.push_back({*x, *y});
    }
  });
  if (!ok) return std::nullopt;
  for (const Point& p : points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  if (local_z) z = true;
  return points;
}

std::optional<std::pair<Ring, bool>> read_ring(const pugi::xml_node& boundary) {
  bool z = false;
  auto points = read_coordinates(boundary, z);
  if (!points) return std::nullopt;
  if (!points->empty() && !(points->back() == points->front())) points->push_back(points->front());
  if (points->size() < 4) return std::nullopt;
  return std::pair<Ring, bool>{std::move(*points), z};
}

std::optional<Polygon> read_polygon(const pugi::xml_node& e, bool& z) {
  Polygon out;
  bool any_z = false;
  for (const auto& b : members(e, {"exterior", "outerBoundaryIs"})) {
    if (auto r = read_ring(b)) {
      out.push_back(std::move(r->first));
      any_z = any_z || r->second;
      break;
    }
  }
  if (out.empty()) return std::nullopt;
  for (const auto& b : members(e, {"interior", "innerBoundaryIs"})) {
    if (auto r = read_ring(b)) {
      out.push_back(std::move(r->first));
      any_z = any_z || r->second;
    }
  }
  if (any_z) z = true;
  return out;
}

std::optional<Geometry> read_geometry(const pugi::xml_node& e, bool& z) {
  std::string_view n = local_name(e);
  if (n == "Point") {
    auto pts = read_coordinates(e, z);
    if (!pts || pts->empty()) return std::nullopt;
    return Geometry{pts->front()};
  }
  if (n == "LineString" || n == "LinearRing" || n == "Curve") {
    auto pts = read_coordinates(e, z);
    if (!pts || pts->size() < 2) return std::nullopt;
    return Geometry{MultiLineString{{std::move(*pts)}}};
  }
  if (n == "Polygon") {
    auto p = read_polygon(e, z);
    if (!p) return std::nullopt;
    return Geometry{MultiPolygon{{std::move(*p)}}};
  }
  if (n == "Surface" || n == "MultiPolygon" || n == "MultiSurface") {
    MultiPolygon mp;
    for (const auto& m : members(e, {"Polygon", "PolygonPatch"}))
      if (auto p = read_polygon(m, z)) mp.polygons.push_back(std::move(*p));
    if (mp.polygons.empty()) return std::nullopt;
    return Geometry{std::move(mp)};
  }
  if (n == "MultiLineString" || n == "MultiCurve") {
    MultiLineString ml;
    for (const auto& m : members(e, {"LineString", "Curve"})) {
      bool mz = false;
      auto pts = read_coordinates(m, mz);
      if (!pts || pts->size() < 2) continue;
      ml.lines.push_back(std::move(*pts));
      if (mz) z = true;
    }
    if (ml.lines.empty()) return std::nullopt;
    return Geometry{std::move(ml)};
  }
  if (n == "MultiPoint") {
    MultiPoint mp;
    for (const auto& m : members(e, {"Point"})) {
      bool mz = false;
      auto pts = read_coordinates(m, mz);
      if (!pts || pts->empty()) continue;
      mp.points.push_back(pts->front());
      if (mz) z = true;
    }
    if (mp.points.empty()) return std::nullopt;
    return Geometry{std::move(mp)};
  }
  if (n == "Box" || n == "Envelope") {
    auto pts = read_coordinates(e, z);
    if (!pts || pts->size() < 2) return std::nullopt;
    const Point a = (*pts)[0], b = (*pts)[1];
    double w = std::min(a.x, b.x), east = std::max(a.x, b.x), s = std::min(a.y, b.y), north = std::max(a.y, b.y);
    if (!(east > w && north > s)) return std::nullopt;
    return Geometry{MultiPolygon{{Polygon{Ring{{w, s}, {east, s}, {east, north}, {w, north}, {w, s}}}}}};
  }
  return std::nullopt;
}

}  // namespace tolvane::data::gml
