#include "map/projection/valid_area_clip.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <geos_c.h>

namespace tolvane::map::projection {
namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kRad = 57.29577951308232;
// Edges are drawn as runs of points at most this far apart (degrees).
constexpr double kStep = 0.5;
// The clip region lies this far inside the area (degrees), so that points cut
// on its edge still pass the area test when they are projected.
constexpr double kInset = 1e-7;
// A cap's edge is a curve in longitude/latitude drawn as chords, which may
// stray a little outside; its clip region keeps this far in (about 100 m).
constexpr double kCapInset = 1e-3;

double wrap_180(double d) {
  double r = std::fmod(d + 540, 360.0);
  if (r < 0) r += 360;
  return r - 180;
}

// One GEOS context per thread; failures come back as null results.
struct Context {
  GEOSContextHandle_t h = GEOS_init_r();
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() { GEOS_finish_r(h); }
};

GEOSContextHandle_t geos() {
  thread_local Context c;
  return c.h;
}

struct Del {
  void operator()(GEOSGeometry* g) const {
    if (g) GEOSGeom_destroy_r(geos(), g);
  }
};
using Ptr = std::unique_ptr<GEOSGeometry, Del>;

GEOSGeometry* make_sequence_geometry(const std::vector<data::Point>& pts, bool ring) {
  GEOSContextHandle_t h = geos();
  size_t n = pts.size();
  bool close = ring && (pts.front().x != pts.back().x || pts.front().y != pts.back().y);
  auto* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(n + (close ? 1 : 0)), 2);
  if (!seq) return nullptr;
  for (size_t i = 0; i < n; ++i) GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(i), pts[i].x, pts[i].y);
  if (close) GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(n), pts[0].x, pts[0].y);
  return ring ? GEOSGeom_createLinearRing_r(h, seq) : GEOSGeom_createLineString_r(h, seq);
}

GEOSGeometry* make_polygon(const data::Polygon& p) {
  GEOSContextHandle_t h = geos();
  if (p.empty() || p[0].size() < 3) return nullptr;
  GEOSGeometry* shell = make_sequence_geometry(p[0], true);
  if (!shell) return nullptr;
  std::vector<GEOSGeometry*> holes;
  for (size_t i = 1; i < p.size(); ++i)
    if (p[i].size() >= 3)
      if (auto* r = make_sequence_geometry(p[i], true)) holes.push_back(r);
  return GEOSGeom_createPolygon_r(h, shell, holes.data(), static_cast<unsigned>(holes.size()));
}

Ptr make_collection(int type, std::vector<GEOSGeometry*> parts) {
  return Ptr(GEOSGeom_createCollection_r(geos(), type, parts.data(), static_cast<unsigned>(parts.size())));
}

std::vector<data::Point> read_sequence(const GEOSGeometry* g) {
  GEOSContextHandle_t h = geos();
  std::vector<data::Point> out;
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, g);
  unsigned n = 0;
  if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &n)) return out;
  out.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    double x = 0, y = 0;
    GEOSCoordSeq_getXY_r(h, seq, i, &x, &y);
    out.push_back({x, y});
  }
  return out;
}

void collect_polygons(const GEOSGeometry* g, data::MultiPolygon& out) {
  GEOSContextHandle_t h = geos();
  int type = GEOSGeomTypeId_r(h, g);
  if (type == GEOS_POLYGON) {
    if (GEOSisEmpty_r(h, g) == 1) return;
    data::Polygon p;
    p.push_back(read_sequence(GEOSGetExteriorRing_r(h, g)));
    int holes = GEOSGetNumInteriorRings_r(h, g);
    for (int i = 0; i < holes; ++i) p.push_back(read_sequence(GEOSGetInteriorRingN_r(h, g, i)));
    out.polygons.push_back(std::move(p));
  } else if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
    int n = GEOSGetNumGeometries_r(h, g);
    for (int i = 0; i < n; ++i) collect_polygons(GEOSGetGeometryN_r(h, g, i), out);
  }
}

void collect_lines(const GEOSGeometry* g, data::MultiLineString& out) {
  GEOSContextHandle_t h = geos();
  int type = GEOSGeomTypeId_r(h, g);
  if (type == GEOS_LINESTRING) {
    if (GEOSisEmpty_r(h, g) == 1) return;
    auto line = read_sequence(g);
    if (line.size() >= 2) out.lines.push_back(std::move(line));
  } else if (type == GEOS_MULTILINESTRING || type == GEOS_GEOMETRYCOLLECTION) {
    int n = GEOSGetNumGeometries_r(h, g);
    for (int i = 0; i < n; ++i) collect_lines(GEOSGetGeometryN_r(h, g, i), out);
  }
}

// The latitudes inside the area along one meridian: one interval, or none.
// (Areas that would need two, a cap holding both poles, are built as the
// complement of the opposite cap instead.)
struct Interval {
  double lo, hi;
};

std::optional<Interval> box_interval(const ValidArea& a, double lon) {
  for (double l : {lon, lon + 360, lon - 360})
    if (a.v[0] + kInset <= l && l <= a.v[2] - kInset) return Interval{a.v[1] + kInset, a.v[3] - kInset};
  return std::nullopt;
}

std::optional<Interval> strip_interval(const ValidArea& a, double lon) {
  if (std::fabs(wrap_180(lon - a.v[0])) <= a.v[1] - kInset) return Interval{-84 + kInset, 84 - kInset};
  return std::nullopt;
}

// A cap of radius r (degrees) about (lon_c, lat_c): along a meridian the
// cosine of the distance to the centre is A·cos(φ − α), so the inside is the
// latitudes within δ = acos(cos r / A) of α.
std::optional<Interval> cap_interval(double r, double lon_c, double lat_c, double lon) {
  double a = std::sin(lat_c * kDeg), b = std::cos(lat_c * kDeg) * std::cos((lon - lon_c) * kDeg);
  double amp = std::hypot(a, b), cr = std::cos(r * kDeg);
  if (amp < 1e-12) {
    if (cr <= 0) return Interval{-90, 90};
    return std::nullopt;
  }
  double q = cr / amp;
  if (q > 1) return std::nullopt;
  double alpha = std::atan2(a, b) * kRad, delta = std::acos(std::max(q, -1.0)) * kRad;
  for (double c : {alpha, alpha - 360, alpha + 360}) {
    double lo = std::max(c - delta, -90.0), hi = std::min(c + delta, 90.0);
    if (lo < hi) return Interval{lo, hi};
  }
  return std::nullopt;
}

// Parts of a region that holds one latitude interval per meridian, over the
// given longitudes and the latitudes lat0..lat1: upper edge west to east,
// lower edge back, the closing meridians densified. Between two longitudes
// where an edge moves more than a step in latitude, or where the region
// begins or ends, further longitudes are put in (halving, at most 16 times).
template <class F>
std::vector<data::Polygon> region_parts(F interval, std::vector<double> lons, double lat0, double lat1) {
  struct Sample {
    double lon;
    std::optional<Interval> iv;
  };
  auto sample = [&](double lon) {
    auto iv = interval(lon);
    if (iv) {
      iv->lo = std::max(iv->lo, lat0);
      iv->hi = std::min(iv->hi, lat1);
      if (!(iv->hi - iv->lo > 1e-9)) iv.reset();
    }
    return Sample{lon, iv};
  };
  std::sort(lons.begin(), lons.end());
  lons.erase(std::unique(lons.begin(), lons.end()), lons.end());
  std::vector<Sample> samples;
  samples.reserve(lons.size() * 2);
  auto between = [&](auto& self, const Sample& a, const Sample& b, int depth) -> void {
    if (depth >= 16) return;
    bool split = a.iv && b.iv
                     ? std::fabs(a.iv->lo - b.iv->lo) > kStep || std::fabs(a.iv->hi - b.iv->hi) > kStep
                     : a.iv.has_value() != b.iv.has_value();
    if (!split) return;
    Sample m = sample((a.lon + b.lon) / 2);
    self(self, a, m, depth + 1);
    samples.push_back(m);
    self(self, m, b, depth + 1);
  };
  for (size_t i = 0; i < lons.size(); ++i) {
    Sample s = sample(lons[i]);
    if (!samples.empty()) {
      Sample prev = samples.back();
      between(between, prev, s, 0);
    }
    samples.push_back(s);
  }

  std::vector<data::Polygon> out;
  std::vector<data::Point> upper, lower;
  auto side = [](std::vector<data::Point>& ring, double lon, double from, double to) {
    int n = static_cast<int>(std::ceil(std::fabs(to - from) / kStep));
    for (int k = 1; k < n; ++k) ring.push_back({lon, from + (to - from) * k / n});
  };
  auto flush = [&] {
    if (upper.size() >= 2) {
      data::Ring ring;
      ring.reserve(upper.size() * 2 + 8);
      ring.insert(ring.end(), upper.begin(), upper.end());
      side(ring, upper.back().x, upper.back().y, lower.back().y);
      ring.insert(ring.end(), lower.rbegin(), lower.rend());
      side(ring, lower.front().x, lower.front().y, upper.front().y);
      ring.push_back(ring.front());
      out.push_back({std::move(ring)});
    }
    upper.clear();
    lower.clear();
  };
  for (const Sample& s : samples) {
    if (!s.iv) {
      flush();
      continue;
    }
    upper.push_back({s.lon, s.iv->hi});
    lower.push_back({s.lon, s.iv->lo});
  }
  flush();
  return out;
}

std::vector<double> sample_longitudes(double lon0, double lon1, std::initializer_list<double> edges) {
  std::vector<double> out;
  int n = std::max(1, static_cast<int>(std::ceil((lon1 - lon0) / kStep)));
  out.reserve(n + 1 + edges.size() * 3);
  for (int i = 0; i <= n; ++i) out.push_back(lon0 + (lon1 - lon0) * i / n);
  for (double e : edges)
    for (double k : {-360.0, 0.0, 360.0})
      if (std::isfinite(e) && e + k > lon0 && e + k < lon1) out.push_back(e + k);
  return out;
}

// The area as polygons over the box (already widened around the geometry).
std::vector<data::Polygon> area_region(const ValidArea& a, const geom::Extent& b, bool& complement) {
  complement = false;
  switch (a.kind) {
    case ValidArea::Kind::Box:
      return region_parts([&](double l) { return box_interval(a, l); },
                           sample_longitudes(b.min_x, b.max_x, {a.v[0] + 2 * kInset, a.v[2] - 2 * kInset}), b.min_y, b.max_y);
    case ValidArea::Kind::Strip:
      return region_parts([&](double l) { return strip_interval(a, l); },
                           sample_longitudes(b.min_x, b.max_x, {a.v[0] - a.v[1] + 2 * kInset, a.v[0] + a.v[1] - 2 * kInset}),
                           b.min_y, b.max_y);
    case ValidArea::Kind::Cap: {
      // About a pole the edge is a parallel, straight in longitude/latitude.
      const double inset = std::fabs(a.v[2]) >= 90 - 1e-9 ? kInset : kCapInset;
      double r = a.v[0] - inset, lon_c = a.v[1], lat_c = a.v[2];
      if (lat_c + r >= 90 && lat_c - r <= -90) {
        // Both poles inside: the area is everything but the opposite cap.
        complement = true;
        double rc = 180 - a.v[0] + inset, lon_o = lon_c + 180, lat_o = -lat_c;
        double w = std::asin(std::min(1.0, std::sin(rc * kDeg) / std::max(std::cos(lat_o * kDeg), 1e-12))) * kRad;
        return region_parts([&](double l) { return cap_interval(rc, lon_o, lat_o, l); },
                             sample_longitudes(b.min_x, b.max_x, {lon_o - w + kInset, lon_o + w - kInset}), -90, 90);
      }
      double edges[2] = {NAN, NAN};
      if (lat_c + r < 90 && lat_c - r > -90) {
        double w = std::asin(std::min(1.0, std::sin(r * kDeg) / std::cos(lat_c * kDeg))) * kRad;
        edges[0] = lon_c - w + kInset;
        edges[1] = lon_c + w - kInset;
      }
      return region_parts([&](double l) { return cap_interval(r, lon_c, lat_c, l); },
                           sample_longitudes(b.min_x, b.max_x, {edges[0], edges[1]}), b.min_y, b.max_y);
    }
    case ValidArea::Kind::Everywhere:
      break;
  }
  return {};
}

double haversine_degrees(double lon1, double lat1, double lon2, double lat2) {
  double p1 = lat1 * kDeg, p2 = lat2 * kDeg;
  double dp = p2 - p1, dl = (lon2 - lon1) * kDeg;
  double h = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  return 2 * std::asin(std::min(1.0, std::sqrt(h))) * kRad;
}

// Whether the box lies wholly inside the area (a cheap, safe answer: false
// when unsure).
bool box_inside(const ValidArea& a, const geom::Extent& b) {
  switch (a.kind) {
    case ValidArea::Kind::Everywhere:
      return true;
    case ValidArea::Kind::Box:
      if (!(a.v[1] <= b.min_y && b.max_y <= a.v[3])) return false;
      for (double k : {0.0, 360.0, -360.0})
        if (a.v[0] <= b.min_x + k && b.max_x + k <= a.v[2]) return true;
      return false;
    case ValidArea::Kind::Strip: {
      if (!(std::fabs(b.min_y) <= 84 && std::fabs(b.max_y) <= 84)) return false;
      double w = b.max_x - b.min_x, d0 = wrap_180(b.min_x - a.v[0]);
      return w <= 2 * a.v[1] && d0 >= -a.v[1] && d0 + w <= a.v[1];
    }
    case ValidArea::Kind::Cap: {
      double r = a.v[0], lat_c = a.v[2];
      if (lat_c <= -90 + 1e-12) return b.max_y <= -90 + r;
      if (lat_c >= 90 - 1e-12) return b.min_y >= 90 - r;
      // The farthest point of a box from the centre lies on its edge: sample
      // the edges and keep a margin for what lies between two samples.
      constexpr int kN = 32;
      double margin = std::max(b.max_x - b.min_x, b.max_y - b.min_y) / kN + 1e-9;
      for (int i = 0; i <= kN; ++i) {
        double x = b.min_x + (b.max_x - b.min_x) * i / kN, y = b.min_y + (b.max_y - b.min_y) * i / kN;
        for (auto [lon, lat] : {std::pair{x, b.min_y}, {x, b.max_y}, {b.min_x, y}, {b.max_x, y}})
          if (haversine_degrees(lon, lat, a.v[1], lat_c) > r - margin) return false;
      }
      return true;
    }
  }
  return false;
}

bool boxes_meet(const geom::Extent& a, const geom::Extent& b) {
  for (double k : {0.0, 360.0, -360.0})
    if (a.min_x + k <= b.max_x && a.max_x + k >= b.min_x && a.min_y <= b.max_y && a.max_y >= b.min_y) return true;
  return false;
}

bool all_finite(const data::Geometry& g) {
  auto ok = [](const std::vector<data::Point>& pts) {
    return std::all_of(pts.begin(), pts.end(), [](const data::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
  };
  if (const auto* ml = std::get_if<data::MultiLineString>(&g))
    return std::all_of(ml->lines.begin(), ml->lines.end(), ok);
  if (const auto* mp = std::get_if<data::MultiPolygon>(&g))
    return std::all_of(mp->polygons.begin(), mp->polygons.end(),
                       [&](const data::Polygon& p) { return std::all_of(p.begin(), p.end(), ok); });
  return false;
}

data::Geometry made_continuous(const data::Geometry& g) {
  if (const auto* mp = std::get_if<data::MultiPolygon>(&g)) {
    data::MultiPolygon out = *mp;
    for (auto& p : out.polygons)
      for (auto& r : p) r = continuous_longitudes(r, true);
    return out;
  }
  if (const auto* ml = std::get_if<data::MultiLineString>(&g)) {
    data::MultiLineString out = *ml;
    for (auto& l : out.lines) l = continuous_longitudes(l, false);
    return out;
  }
  return g;
}

}  // namespace

geom::Extent valid_area_bounds(const ValidArea& a) {
  switch (a.kind) {
    case ValidArea::Kind::Everywhere:
      return {-180, -90, 180, 90};
    case ValidArea::Kind::Box:
      return {a.v[0], a.v[1], a.v[2], a.v[3]};
    case ValidArea::Kind::Strip:
      return {a.v[0] - a.v[1], -84, a.v[0] + a.v[1], 84};
    case ValidArea::Kind::Cap: {
      double r = a.v[0], lon_c = a.v[1], lat_c = a.v[2];
      double s = std::max(lat_c - r, -90.0), n = std::min(lat_c + r, 90.0);
      if (lat_c + r >= 90 || lat_c - r <= -90) return {-180, s, 180, n};
      double w = std::asin(std::min(1.0, std::sin(r * kDeg) / std::cos(lat_c * kDeg))) * kRad;
      return {lon_c - w, s, lon_c + w, n};
    }
  }
  return {-180, -90, 180, 90};
}

std::optional<data::Geometry> clip_to_valid_area(const data::Geometry& g, const ValidArea& area) {
  if (area.kind == ValidArea::Kind::Everywhere) return std::nullopt;
  const auto* mp = std::get_if<data::MultiPolygon>(&g);
  const auto* ml = std::get_if<data::MultiLineString>(&g);
  if (!mp && !ml) return std::nullopt;
  geom::Extent b = data::geometry::bbox(g);
  if (!b.is_valid() || box_inside(area, b)) return std::nullopt;
  geom::Extent reach = valid_area_bounds(area);
  bool round = reach.min_x <= -180 && reach.max_x >= 180;
  if (!round && !boxes_meet(reach, b)) return std::nullopt;  // wholly outside: nothing projects
  if (round && !(reach.min_y <= b.max_y && reach.max_y >= b.min_y)) return std::nullopt;
  if (!all_finite(g)) return std::nullopt;
  const data::Geometry whole = made_continuous(g);
  mp = std::get_if<data::MultiPolygon>(&whole);
  ml = std::get_if<data::MultiLineString>(&whole);
  b = data::geometry::bbox(whole);

  geom::Extent around{b.min_x - kStep, std::max(b.min_y - kStep, -90.0), b.max_x + kStep,
                      std::min(b.max_y + kStep, 90.0)};
  bool complement = false;
  std::vector<data::Polygon> parts_of_area = area_region(area, around, complement);
  GEOSContextHandle_t h = geos();
  std::vector<GEOSGeometry*> parts;
  for (const auto& p : parts_of_area)
    if (auto* q = make_polygon(p)) parts.push_back(q);
  Ptr region = make_collection(GEOS_MULTIPOLYGON, std::move(parts));
  if (!region) return std::nullopt;
  if (complement) {
    data::Polygon whole{{{around.min_x, around.min_y},
                         {around.max_x, around.min_y},
                         {around.max_x, around.max_y},
                         {around.min_x, around.max_y},
                         {around.min_x, around.min_y}}};
    Ptr box(make_polygon(whole));
    if (!box) return std::nullopt;
    region.reset(GEOSDifference_r(h, box.get(), region.get()));
    if (!region) return std::nullopt;
  }

  Ptr input;
  if (mp) {
    std::vector<GEOSGeometry*> polys;
    for (const auto& p : mp->polygons)
      if (auto* q = make_polygon(p)) polys.push_back(q);
    input = make_collection(GEOS_MULTIPOLYGON, std::move(polys));
  } else {
    std::vector<GEOSGeometry*> lines;
    for (const auto& l : ml->lines)
      if (l.size() >= 2)
        if (auto* q = make_sequence_geometry(l, false)) lines.push_back(q);
    input = make_collection(GEOS_MULTILINESTRING, std::move(lines));
  }
  if (!input) return std::nullopt;
  Ptr cut(GEOSIntersection_r(h, input.get(), region.get()));
  if (!cut && mp) {
    // Rings that cross themselves: cut their repaired form.
    Ptr valid(GEOSMakeValid_r(h, input.get()));
    if (valid) cut.reset(GEOSIntersection_r(h, valid.get(), region.get()));
  }
  if (!cut) return std::nullopt;
  if (mp) {
    data::MultiPolygon out;
    collect_polygons(cut.get(), out);
    return data::Geometry{std::move(out)};
  }
  data::MultiLineString out;
  collect_lines(cut.get(), out);
  return data::Geometry{std::move(out)};
}

std::vector<data::Point> continuous_longitudes(const std::vector<data::Point>& pts, bool ring) {
  std::vector<data::Point> out = pts;
  double shift = 0;
  bool changed = false;
  for (size_t i = 1; i < out.size(); ++i) {
    double d = pts[i].x - pts[i - 1].x;
    if (d > 180) {
      shift -= 360;
      changed = true;
    } else if (d < -180) {
      shift += 360;
      changed = true;
    }
    out[i].x = pts[i].x + shift;
  }
  if (!changed || (ring && shift != 0)) return pts;
  return out;
}

}  // namespace tolvane::map::projection
