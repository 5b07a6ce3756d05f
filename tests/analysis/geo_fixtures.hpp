// Small real-shaped fixtures for the proximity tools and a way to ask GDAL's
// SQLite dialect (with SpatiaLite) or GeographicLib's tools for a reference.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "data/dataset.hpp"

namespace tolvane::analysis::testing {

inline data::Ring rect_ring(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

inline data::Geometry rect(double x0, double y0, double x1, double y1) {
  return data::MultiPolygon{{{rect_ring(x0, y0, x1, y1)}}};
}

inline std::string shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline bool have_program(const char* name) { return !shell(std::string("command -v ") + name).empty(); }

// A scratch folder under the process id, removed with the object.
struct Scratch {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tolvane-analysis-" + std::to_string(getpid()));
  Scratch() { std::filesystem::create_directories(dir); }
  ~Scratch() { std::filesystem::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

inline std::string coords_json(const std::vector<data::Point>& pts) {
  std::string s = "[";
  for (size_t i = 0; i < pts.size(); ++i) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s[%.10f,%.10f]", i ? "," : "", pts[i].x, pts[i].y);
    s += buf;
  }
  return s + "]";
}

inline std::string geometry_json(const data::Geometry& g) {
  if (const auto* p = std::get_if<data::Point>(&g)) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "{\"type\":\"Point\",\"coordinates\":[%.10f,%.10f]}", p->x, p->y);
    return buf;
  }
  if (const auto* ml = std::get_if<data::MultiLineString>(&g)) {
    std::string s = "{\"type\":\"MultiLineString\",\"coordinates\":[";
    for (size_t i = 0; i < ml->lines.size(); ++i) s += (i ? "," : "") + coords_json(ml->lines[i]);
    return s + "]}";
  }
  const auto& mp = std::get<data::MultiPolygon>(g);
  std::string s = "{\"type\":\"MultiPolygon\",\"coordinates\":[";
  for (size_t i = 0; i < mp.polygons.size(); ++i) {
    s += i ? ",[" : "[";
    for (size_t k = 0; k < mp.polygons[i].size(); ++k) s += (k ? "," : "") + coords_json(mp.polygons[i][k]);
    s += "]";
  }
  return s + "]}";
}

// Writes the features with an integer "fid_" field holding their position.
inline void write_geojson(const std::string& path, const data::Dataset& ds) {
  std::ofstream out(path);
  out << "{\"type\":\"FeatureCollection\",\"features\":[";
  for (size_t i = 0; i < ds.size(); ++i) {
    const auto& f = ds.features()[i];
    out << (i ? "," : "") << "{\"type\":\"Feature\",\"properties\":{\"pos\":" << i << "},\"geometry\":"
        << (f.geometry ? geometry_json(*f.geometry) : "null") << "}";
  }
  out << "]}";
}

// Deterministic pseudo-random numbers in [0, 1).
struct Lcg {
  uint64_t s = 0x2545F4914F6CDD1Dull;
  double next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return double(s >> 11) / 9007199254740992.0;
  }
};

}  // namespace tolvane::analysis::testing
