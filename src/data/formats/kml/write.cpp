#include "data/formats/kml/write.hpp"

#include <cmath>

#include <fmt/format.h>

#include "data/formats/gpx/write.hpp"
#include "data/formats/xml/escape.hpp"
#include "data/value.hpp"

namespace tolvane::data::kml {
namespace {

std::string coords(const std::vector<Point>& pts) {
  std::string out;
  for (size_t i = 0; i < pts.size(); ++i) {
    if (i) out.push_back(' ');
    out += shortest_positional(pts[i].x);
    out.push_back(',');
    out += shortest_positional(pts[i].y);
  }
  return out;
}

// A number as the shortest text that reads back to the same double, as the
// coordinates and the GeoJSON writer have it; other values as displayed.
std::string value_text(const Value& v) {
  if (const double* d = v.as_float(); d && std::isfinite(*d)) return shortest_positional(*d);
  return v.fmt();
}

std::string point(Point p) { return "<Point><coordinates>" + coords({p}) + "</coordinates></Point>"; }

std::string multi(const std::string& parts, size_t count) {
  return count == 1 ? parts : "<MultiGeometry>" + parts + "</MultiGeometry>";
}

}  // namespace

std::string geometry_text(const Geometry& g) {
  if (auto* p = std::get_if<Point>(&g)) return point(*p);
  if (auto* mp = std::get_if<MultiPoint>(&g)) {
    std::string parts;
    for (auto q : mp->points) parts += point(q);
    return "<MultiGeometry>" + parts + "</MultiGeometry>";
  }
  if (auto* ml = std::get_if<MultiLineString>(&g)) {
    std::string parts;
    for (const auto& l : ml->lines) parts += "<LineString><coordinates>" + coords(l) + "</coordinates></LineString>";
    return multi(parts, ml->lines.size());
  }
  const auto& pg = std::get<MultiPolygon>(g);
  std::string parts;
  for (const auto& poly : pg.polygons) {
    parts += "<Polygon>";
    for (size_t r = 0; r < poly.size(); ++r) {
      const char* which = r == 0 ? "outerBoundaryIs" : "innerBoundaryIs";
      parts += fmt::format("<{0}><LinearRing><coordinates>{1}</coordinates></LinearRing></{0}>", which, coords(poly[r]));
    }
    parts += "</Polygon>";
  }
  return multi(parts, pg.polygons.size());
}

std::string write_kml(const Dataset& ds, std::optional<size_t> name_field) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><name>" +
                    xml::escape_text(ds.name) + "</name>\n";
  for (const auto& f : ds.features()) {
    if (!f.geometry) continue;
    std::string data;
    size_t n = std::min(ds.fields.size(), f.attrs.size());
    for (size_t i = 0; i < n; ++i) {
      if (f.attrs[i].is_null()) continue;
      data += fmt::format("<Data name=\"{}\"><value>{}</value></Data>", xml::escape_text(ds.fields[i].name),
                          xml::escape_text(value_text(f.attrs[i])));
    }
    out += fmt::format("<Placemark><name>{}</name><ExtendedData>{}</ExtendedData>{}</Placemark>\n",
                       xml::escape_text(gpx::feature_name(f, name_field)), data, geometry_text(*f.geometry));
  }
  return out + "</Document></kml>\n";
}

}  // namespace tolvane::data::kml
