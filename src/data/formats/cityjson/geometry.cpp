// One city object's geometries as at most three plan rows (footprint, lines,
// points), its lowest and highest Z, and the counts of what was approximated.
#include <algorithm>
#include <cmath>

#include "data/crs/projection.hpp"
#include "data/formats/cityjson/footprint.hpp"
#include "data/formats/cityjson/model.hpp"

namespace tolvane::data::cityjson {
namespace {

using footprint::Face;
using footprint::P3;
using footprint::Ring3;
using nlohmann::json;

struct Surface {
  std::vector<Face> faces;
  std::vector<bool> ground;
  std::vector<Ring3> extra;
  std::vector<Ring3> ground_extra;
  uint64_t short_rings = 0;
  bool over_cap = false;
  bool solid = false;
  std::optional<std::string> lod_text;
  double lod_value = -1;
};

struct PointEntry {
  P3 p;
  bool instance = false;
};

double lod_value(const std::optional<json>& lod) {
  if (!lod) return -1;
  double v = -1;
  if (lod->is_number()) {
    v = lod->get<double>();
  } else if (lod->is_string()) {
    std::string t = lod->get<std::string>();
    size_t a = t.find_first_not_of(" \t\r\n"), b = t.find_last_not_of(" \t\r\n");
    if (a == std::string::npos) return -1;
    t = t.substr(a, b - a + 1);
    char* end = nullptr;
    v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return -1;
  } else {
    return -1;
  }
  return std::isfinite(v) ? v : -1;
}

std::optional<std::string> lod_text(const std::optional<json>& lod) {
  if (!lod) return std::nullopt;
  if (lod->is_string()) return lod->get<std::string>();
  if (lod->is_number()) return lod->dump();
  return std::nullopt;
}

// Levels compare by value in the total order of doubles.
bool lod_less(double a, double b) { return a < b; }

std::optional<P3> vertex(const json& index, const std::vector<Triple>& vertices) {
  if (!index.is_number_integer()) return std::nullopt;
  uint64_t i = 0;
  if (index.is_number_unsigned()) {
    i = index.get<uint64_t>();
  } else {
    int64_t s = index.get<int64_t>();
    if (s < 0) return std::nullopt;
    i = static_cast<uint64_t>(s);
  }
  if (i >= vertices.size()) return std::nullopt;
  return vertices[i];
}

bool ring_of(const json& indexes, const std::vector<Triple>& vertices, Ring3& out) {
  if (!indexes.is_array()) return false;
  out.reserve(indexes.size());
  for (const auto& i : indexes) {
    auto v = vertex(i, vertices);
    if (!v) return false;
    out.push_back(*v);
  }
  return true;
}

bool accepted_ring(const Ring3& r) {
  if (r.empty()) return false;
  const P3& a = r[0];
  size_t i = 1;
  while (i < r.size() && r[i] == a) ++i;
  if (i == r.size()) return false;
  const P3& b = r[i];
  for (; i < r.size(); ++i)
    if (r[i] != a && r[i] != b) return true;
  return false;
}

bool is_ground(const json* value, const json* surfaces) {
  if (!value || !surfaces || !value->is_number_integer()) return false;
  uint64_t i = 0;
  if (value->is_number_unsigned()) {
    i = value->get<uint64_t>();
  } else {
    int64_t s = value->get<int64_t>();
    if (s < 0) return false;
    i = static_cast<uint64_t>(s);
  }
  if (i >= surfaces->size()) return false;
  const json& s = (*surfaces)[i];
  if (!s.is_object()) return false;
  auto t = s.find("type");
  return t != s.end() && t->is_string() && t->get<std::string>() == "GroundSurface";
}

const json* element(const json* tree, size_t i) {
  if (!tree || !tree->is_array() || i >= tree->size()) return nullptr;
  return &(*tree)[i];
}

// Surfaces at depth 0, shells at 1, solids at 2. Fails when any item isn't an
// array or any index can't be read.
bool read_faces(const json& items, int depth, const json* values, const json* surfaces,
                const std::vector<Triple>& vertices, Surface& out) {
  if (!items.is_array()) return false;
  for (size_t i = 0; i < items.size(); ++i) {
    const json* value = element(values, i);
    if (depth > 0) {
      // Only a solid's outer shell carries the semantic surfaces.
      const json* given = depth == 1 && i > 0 ? nullptr : surfaces;
      if (!read_faces(items[i], depth - 1, given ? value : nullptr, given, vertices, out)) return false;
      continue;
    }
    const json& rings = items[i];
    if (!rings.is_array()) return false;
    Face face;
    std::vector<Ring3> spare;
    bool exterior_ok = true;
    for (size_t r = 0; r < rings.size(); ++r) {
      Ring3 ring;
      if (!ring_of(rings[r], vertices, ring)) return false;
      if (!accepted_ring(ring)) {
        ++out.short_rings;
        if (r == 0) exterior_ok = false;
        spare.push_back(std::move(ring));
      } else if (r == 0 || exterior_ok) {
        face.push_back(std::move(ring));
      } else {
        spare.push_back(std::move(ring));
      }
    }
    for (auto& s : spare) out.extra.push_back(std::move(s));
    if (rings.empty()) {
      // A surface without rings: a short exterior with no points.
      ++out.short_rings;
      continue;
    }
    if (!exterior_ok) {
      for (auto& r : face) out.extra.push_back(std::move(r));
      continue;
    }
    bool ground = is_ground(value, surfaces);
    if (out.faces.size() < kMaxFaces) {
      out.faces.push_back(std::move(face));
      out.ground.push_back(ground);
    } else {
      out.over_cap = true;
      auto& to = ground ? out.ground_extra : out.extra;
      for (auto& r : face) to.push_back(std::move(r));
    }
  }
  return true;
}

struct Heights {
  bool has = false;
  double low = 0, high = 0;
  bool non_finite = false;
  void add(double z) {
    if (!std::isfinite(z)) {
      non_finite = true;
      return;
    }
    if (!has) {
      has = true;
      low = high = z;
    } else {
      low = std::min(low, z);
      high = std::max(high, z);
    }
  }
  void add(const Ring3& r) {
    for (const auto& p : r) add(p[2]);
  }
};

bool all_finite_xy(const std::vector<P3>& pts) {
  for (const auto& p : pts)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return false;
  return true;
}

// True when the finite Z values aren't all equal.
bool z_varies(const std::vector<P3>& pts) {
  std::optional<double> first;
  for (const auto& p : pts) {
    if (!std::isfinite(p[2])) continue;
    if (!first) first = p[2];
    else if (p[2] != *first) return true;
  }
  return false;
}

double shoelace(const Ring3& r) {
  double a = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    const P3& p = r[i];
    const P3& q = r[(i + 1) % r.size()];
    a += p[0] * q[1] - q[0] * p[1];
  }
  return std::fabs(a) / 2;
}

// A single LoD 0 or ground face drawn as it is, when it has area enough.
std::optional<MultiPolygon> single_face(const Face& face) {
  double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  for (const auto& r : face)
    for (const auto& p : r)
      if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
  for (const auto& p : face[0]) {
    minx = std::min(minx, p[0]);
    maxx = std::max(maxx, p[0]);
    miny = std::min(miny, p[1]);
    maxy = std::max(maxy, p[1]);
  }
  double e = std::max(maxx - minx, maxy - miny);
  if (!(shoelace(face[0]) > 5e-5 * e * e)) return std::nullopt;
  Polygon poly;
  for (const auto& r : face) {
    Ring ring;
    for (const auto& p : r) ring.push_back({p[0], p[1]});
    if (!(ring.front() == ring.back())) ring.push_back(ring.front());
    poly.push_back(std::move(ring));
  }
  MultiPolygon mp;
  mp.polygons.push_back(std::move(poly));
  return mp;
}

template <typename F>
void each_point(Geometry& g, F&& f) {
  std::visit(
      [&](auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Point>) f(x);
        else if constexpr (std::is_same_v<T, MultiPoint>)
          for (auto& p : x.points) f(p);
        else if constexpr (std::is_same_v<T, MultiLineString>)
          for (auto& l : x.lines)
            for (auto& p : l) f(p);
        else
          for (auto& poly : x.polygons)
            for (auto& r : poly)
              for (auto& p : r) f(p);
      },
      g);
}

}  // namespace

ObjectGeometry object_geometry(const std::vector<RawGeometry>& geometries, size_t object,
                               const std::vector<Triple>& vertices, const crs::Projection* projection,
                               CityStats& stats, uint64_t& budget) {
  ObjectGeometry out;
  Heights heights;
  std::vector<Surface> surfaces;
  std::vector<PointEntry> points;
  std::optional<std::string> points_lod;
  double points_value = -1;
  bool have_points = false;
  std::vector<std::vector<P3>> lines;
  std::optional<std::string> lines_lod;
  double lines_value = -1;
  bool have_lines = false, lines_extent = false;

  for (const RawGeometry& g : geometries) {
    const std::string& t = g.type;
    int depth = -1;
    if (t == "MultiSurface" || t == "CompositeSurface") depth = 0;
    else if (t == "Solid") depth = 1;
    else if (t == "MultiSolid" || t == "CompositeSolid") depth = 2;
    double lv = lod_value(g.lod);
    if (depth >= 0) {
      Surface s;
      s.solid = depth > 0;
      s.lod_text = lod_text(g.lod);
      s.lod_value = lv;
      const json* values = nullptr;
      const json* sems = nullptr;
      if (g.semantics && g.semantics->is_object()) {
        auto su = g.semantics->find("surfaces");
        if (su != g.semantics->end() && su->is_array()) sems = &*su;
        auto va = g.semantics->find("values");
        if (va != g.semantics->end()) values = &*va;
      }
      if (!read_faces(g.boundaries, depth, values, sems, vertices, s)) {
        ++stats.unreadable_geometries;
        continue;
      }
      stats.short_rings += s.short_rings;
      for (const auto& f : s.faces)
        for (const auto& r : f) heights.add(r);
      for (const auto& r : s.extra) heights.add(r);
      for (const auto& r : s.ground_extra) heights.add(r);
      if (s.solid) out.solid = true;
      surfaces.push_back(std::move(s));
    } else if (t == "MultiPoint" || t == "GeometryInstance") {
      bool instance = t == "GeometryInstance";
      if (!g.boundaries.is_array() || (instance && g.boundaries.empty())) {
        ++stats.unreadable_geometries;
        continue;
      }
      std::vector<PointEntry> mine;
      bool ok = true;
      if (instance) {
        auto v = vertex(g.boundaries[0], vertices);
        if (!v) ok = false;
        else mine.push_back({*v, true});
      } else {
        for (const auto& i : g.boundaries) {
          auto v = vertex(i, vertices);
          if (!v) {
            ok = false;
            break;
          }
          mine.push_back({*v, false});
        }
      }
      if (!ok) {
        ++stats.unreadable_geometries;
        continue;
      }
      if (!instance)
        for (const auto& p : mine) heights.add(p.p[2]);
      if (!have_points || lod_less(points_value, lv)) {
        points = std::move(mine);
        points_lod = lod_text(g.lod);
        points_value = lv;
        have_points = true;
      } else if (lv == points_value) {
        points.insert(points.end(), mine.begin(), mine.end());
      }
    } else if (t == "MultiLineString") {
      if (!g.boundaries.is_array()) {
        ++stats.unreadable_geometries;
        continue;
      }
      std::vector<std::vector<P3>> mine;
      bool ok = true;
      for (const auto& l : g.boundaries) {
        Ring3 line;
        if (!ring_of(l, vertices, line)) {
          ok = false;
          break;
        }
        mine.push_back(std::move(line));
      }
      if (!ok) {
        ++stats.unreadable_geometries;
        continue;
      }
      bool extent = false;
      for (const auto& l : mine) {
        for (const auto& p : l) heights.add(p[2]);
        for (const auto& p : l)
          if (p[0] != l[0][0] || p[1] != l[0][1]) extent = true;
      }
      if (!have_lines || (extent == lines_extent && lod_less(lines_value, lv)) || (extent && !lines_extent)) {
        lines = std::move(mine);
        lines_lod = lod_text(g.lod);
        lines_value = lv;
        lines_extent = extent;
        have_lines = true;
      } else if (extent == lines_extent && lv == lines_value) {
        for (auto& l : mine) lines.push_back(std::move(l));
      }
    } else {
      stats.unknown_types.insert(first_chars(t, 64));
    }
  }
  if (heights.non_finite) ++stats.non_finite_heights;
  if (heights.has) out.range = HeightRange{heights.low, heights.high};

  bool not_drawn = false, unconvertible = false;
  auto push = [&](Family family, std::optional<std::string> lod, std::optional<Geometry> geometry, bool z_dropped) {
    GeometryRow row;
    row.family = family;
    row.lod = std::move(lod);
    row.object = object;
    row.z_dropped = z_dropped;
    if (!geometry) {
      not_drawn = true;
    } else if (projection) {
      bool ok = true;
      each_point(*geometry, [&](Point& p) {
        if (!ok) return;
        auto q = projection->inverse(p.x, p.y);
        if (!q || !std::isfinite(q->first) || !std::isfinite(q->second) || std::fabs(q->first) > 180.5 ||
            std::fabs(q->second) > 90.5) {
          ok = false;
          return;
        }
        p = {q->first, q->second};
      });
      if (!ok) {
        geometry.reset();
        row.unconvertible = true;
        unconvertible = true;
      }
    }
    row.geometry = std::move(geometry);
    out.rows.push_back(std::move(row));
  };

  if (!surfaces.empty()) {
    // Which level of detail the footprint comes from, and whether only ground faces count.
    enum class Mode { None, Lod0, Ground, Faces, Points } mode = Mode::None;
    double chosen = -1;
    for (const auto& s : surfaces)
      if (s.lod_value == 0 && !s.faces.empty()) {
        mode = Mode::Lod0;
        chosen = 0;
      }
    if (mode == Mode::None) {
      for (const auto& s : surfaces) {
        bool has_ground = !s.ground_extra.empty() || std::find(s.ground.begin(), s.ground.end(), true) != s.ground.end();
        if (has_ground && (mode == Mode::None || lod_less(chosen, s.lod_value))) {
          mode = Mode::Ground;
          chosen = s.lod_value;
        }
      }
    }
    if (mode == Mode::None) {
      for (const auto& s : surfaces)
        if (!s.faces.empty() && (mode == Mode::None || lod_less(chosen, s.lod_value))) {
          mode = Mode::Faces;
          chosen = s.lod_value;
        }
    }
    if (mode == Mode::None) {
      for (const auto& s : surfaces)
        if (!s.extra.empty() && (mode == Mode::None || lod_less(chosen, s.lod_value))) {
          mode = Mode::Points;
          chosen = s.lod_value;
        }
    }
    std::optional<MultiPolygon> fp;
    std::optional<std::string> fp_lod;
    if (mode != Mode::None) {
      std::vector<Face> faces;
      std::vector<P3> joined;
      bool over_cap = false, first = true;
      for (const auto& s : surfaces) {
        if (s.lod_value != chosen) continue;
        if (first) fp_lod = s.lod_text;
        first = false;
        if (mode == Mode::Ground) {
          for (size_t i = 0; i < s.faces.size(); ++i)
            if (s.ground[i]) faces.push_back(s.faces[i]);
          for (const auto& r : s.ground_extra) joined.insert(joined.end(), r.begin(), r.end());
          if (!s.ground_extra.empty()) over_cap = true;
        } else {
          faces.insert(faces.end(), s.faces.begin(), s.faces.end());
          for (const auto& r : s.extra) joined.insert(joined.end(), r.begin(), r.end());
          for (const auto& r : s.ground_extra) joined.insert(joined.end(), r.begin(), r.end());
          if (s.over_cap) over_cap = true;
        }
      }
      bool done = false;
      if ((mode == Mode::Lod0 || mode == Mode::Ground) && !over_cap && faces.size() == 1) {
        if (auto one = single_face(faces[0])) {
          fp = std::move(one);
          done = true;
        }
      }
      if (!done) {
        std::vector<P3> all;
        for (const auto& f : faces)
          for (const auto& r : f) all.insert(all.end(), r.begin(), r.end());
        all.insert(all.end(), joined.begin(), joined.end());
        auto result = footprint::from_faces(faces, over_cap, {&all}, budget);
        if (result.polygon) {
          if (result.how == footprint::How::NoFacesFromAbove) ++stats.outline_no_faces;
          else if (result.how == footprint::How::NotMerged) ++(over_cap ? stats.outline_cap : stats.outline_not_merged);
        }
        fp = std::move(result.polygon);
      }
    }
    push(kPolygons, fp_lod, fp ? std::optional<Geometry>(std::move(*fp)) : std::nullopt, false);
  }
  if (have_lines) {
    std::vector<P3> all;
    for (const auto& l : lines) all.insert(all.end(), l.begin(), l.end());
    std::optional<Geometry> g;
    if (all_finite_xy(all)) {
      MultiLineString ml;
      for (const auto& l : lines) {
        Line line;
        for (const auto& p : l) line.push_back({p[0], p[1]});
        ml.lines.push_back(std::move(line));
      }
      g = std::move(ml);
    }
    push(kLines, lines_lod, std::move(g), z_varies(all));
  }
  if (have_points) {
    std::vector<P3> all;
    for (const auto& p : points) {
      all.push_back(p.p);
      if (p.instance) ++stats.instances;
    }
    std::optional<Geometry> g;
    if (all_finite_xy(all) && !all.empty()) {
      if (all.size() == 1) {
        g = Point{all[0][0], all[0][1]};
      } else {
        MultiPoint mp;
        for (const auto& p : all) mp.points.push_back({p[0], p[1]});
        g = std::move(mp);
      }
    }
    push(kPoints, points_lod, std::move(g), z_varies(all));
  }
  if (not_drawn) ++stats.shapes_not_drawn;
  if (unconvertible) ++stats.unconvertible;
  return out;
}

}  // namespace tolvane::data::cityjson
