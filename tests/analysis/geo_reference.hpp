// Independent answers for geometry tests: SpatiaLite through GDAL's ogrinfo
// (skipped when it is not installed) and plain shoelace areas in degrees.
#pragma once

#include <cmath>
#include <cstdio>
#include <fstream>
#include <array>
#include <optional>
#include <vector>
#include <string>
#include <unistd.h>

#include "data/geometry/geometry.hpp"

namespace tolvane::analysis::testing {

// The first numeric column of a SpatiaLite query, or none without ogrinfo.
inline std::optional<double> spatialite_number(const std::string& expr) {
  std::string dummy = "/tmp/tolvane_geo_ref_" + std::to_string(getpid()) + ".geojson";
  {
    std::ofstream f(dummy);
    f << R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[0,0]}}]})";
  }
  std::string sql = "/tmp/tolvane_geo_ref_" + std::to_string(getpid()) + ".sql";
  {
    std::ofstream f(sql);
    f << "SELECT " << expr << " AS v FROM tolvane_geo_ref_" << getpid();
  }
  std::string cmd = "ogrinfo -q -dialect sqlite -sql @" + sql + " " + dummy + " 2>/dev/null";
  std::optional<double> out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char line[4096];
    while (fgets(line, sizeof line, p)) {
      std::string s(line);
      auto at = s.find("v (Real) = ");
      if (at != std::string::npos) out = std::stod(s.substr(at + 11));
    }
    pclose(p);
  }
  std::remove(dummy.c_str());
  std::remove(sql.c_str());
  return out;
}

inline double ring_area(const data::Ring& r) {
  double s = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i) s += r[i].x * r[i + 1].y - r[i + 1].x * r[i].y;
  if (!r.empty() && !(r.front() == r.back())) s += r.back().x * r.front().y - r.front().x * r.back().y;
  return std::fabs(s) / 2;
}

// Exteriors minus holes, in square degrees.
inline double area_deg(const data::Geometry& g) {
  double a = 0;
  if (auto* mp = std::get_if<data::MultiPolygon>(&g))
    for (const auto& poly : mp->polygons)
      for (size_t i = 0; i < poly.size(); ++i) a += (i == 0 ? 1 : -1) * ring_area(poly[i]);
  return a;
}

inline double length_deg(const data::Geometry& g) {
  double l = 0;
  if (auto* ml = std::get_if<data::MultiLineString>(&g))
    for (const auto& line : ml->lines)
      for (size_t i = 0; i + 1 < line.size(); ++i) l += std::hypot(line[i + 1].x - line[i].x, line[i + 1].y - line[i].y);
  return l;
}

inline data::Ring box_ring(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

}  // namespace tolvane::analysis::testing

namespace tolvane::analysis::testing {

// Geodesic distances on WGS84 from GeographicLib's GeodSolve, one per pair
// (lon1 lat1 lon2 lat2); empty when the program is not installed.
inline std::vector<double> geodsolve_distances(const std::vector<std::array<double, 4>>& pairs) {
  std::string in = "/tmp/tolvane_geodsolve_" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream f(in);
    f.precision(17);
    for (const auto& p : pairs) f << p[1] << " " << p[0] << " " << p[3] << " " << p[2] << "\n";
  }
  std::vector<double> out;
  if (FILE* p = popen(("GeodSolve -i -p 6 < " + in + " 2>/dev/null").c_str(), "r")) {
    double a1, a2, s;
    while (fscanf(p, "%lf %lf %lf", &a1, &a2, &s) == 3) out.push_back(s);
    pclose(p);
  }
  std::remove(in.c_str());
  if (out.size() != pairs.size()) out.clear();
  return out;
}

// WKT of a stored multipolygon, for SpatiaLite.
inline std::string multipolygon_wkt(const data::Geometry& g) {
  std::string s = "MULTIPOLYGON(";
  const auto& mp = std::get<data::MultiPolygon>(g);
  for (size_t i = 0; i < mp.polygons.size(); ++i) {
    s += i ? ",(" : "(";
    for (size_t j = 0; j < mp.polygons[i].size(); ++j) {
      s += j ? ",(" : "(";
      const auto& r = mp.polygons[i][j];
      for (size_t k = 0; k < r.size(); ++k) {
        char buf[64];
        snprintf(buf, sizeof buf, "%s%.12f %.12f", k ? "," : "", r[k].x, r[k].y);
        s += buf;
      }
      s += ")";
    }
    s += ")";
  }
  return s + ")";
}

// Area on the WGS84 ellipsoid in square metres, from SpatiaLite.
inline std::optional<double> ellipsoid_area(const data::Geometry& g) {
  return spatialite_number("ST_Area(SetSRID(ST_GeomFromText('" + multipolygon_wkt(g) + "'), 4326), 1)");
}

}  // namespace tolvane::analysis::testing
