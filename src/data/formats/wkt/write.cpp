#include "data/formats/wkt/write.hpp"

#include "data/formats/csv/escape.hpp"
#include "data/value.hpp"

namespace tolvane::data::wkt {
namespace {

void coords(std::string& out, const std::vector<Point>& pts) {
  out.push_back('(');
  for (size_t i = 0; i < pts.size(); ++i) {
    if (i) out += ", ";
    out += shortest_positional(pts[i].x);
    out.push_back(' ');
    out += shortest_positional(pts[i].y);
  }
  out.push_back(')');
}

void rings(std::string& out, const Polygon& poly) {
  out.push_back('(');
  for (size_t i = 0; i < poly.size(); ++i) {
    if (i) out += ", ";
    coords(out, poly[i]);
  }
  out.push_back(')');
}

}  // namespace

std::string write_geometry(const Geometry& g) {
  std::string out;
  if (auto* p = std::get_if<Point>(&g)) {
    out = "POINT ";
    coords(out, {*p});
  } else if (auto* mp = std::get_if<MultiPoint>(&g)) {
    out = "MULTIPOINT (";
    for (size_t i = 0; i < mp->points.size(); ++i) {
      if (i) out += ", ";
      coords(out, {mp->points[i]});
    }
    out.push_back(')');
  } else if (auto* ml = std::get_if<MultiLineString>(&g)) {
    if (ml->lines.size() == 1) {
      out = "LINESTRING ";
      coords(out, ml->lines[0]);
    } else {
      out = "MULTILINESTRING (";
      for (size_t i = 0; i < ml->lines.size(); ++i) {
        if (i) out += ", ";
        coords(out, ml->lines[i]);
      }
      out.push_back(')');
    }
  } else {
    const auto& pg = std::get<MultiPolygon>(g);
    if (pg.polygons.size() == 1) {
      out = "POLYGON ";
      rings(out, pg.polygons[0]);
    } else {
      out = "MULTIPOLYGON (";
      for (size_t i = 0; i < pg.polygons.size(); ++i) {
        if (i) out += ", ";
        rings(out, pg.polygons[i]);
      }
      out.push_back(')');
    }
  }
  return out;
}

std::string write_dataset(const Dataset& ds) {
  std::string out = "wkt";
  for (const auto& f : ds.fields) {
    out.push_back(',');
    out += csv::escape_cell(f.name);
  }
  out.push_back('\n');
  for (const auto& f : ds.features()) {
    if (f.geometry) out += csv::escape_cell(write_geometry(*f.geometry));
    for (const auto& v : f.attrs) {
      out.push_back(',');
      if (!v.is_null()) out += csv::escape_cell(v.fmt());
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace tolvane::data::wkt
