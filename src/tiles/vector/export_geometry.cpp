#include "tiles/vector/export_geometry.hpp"

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace tolvane::tiles::vector_export {

const std::string_view kTileLimitMessage =
    "vector export exceeds the 10,000 tile limit; reduce the zoom range or input extent";

namespace {

constexpr double kBuffer = 1.0 / 512;

// One GEOS context per thread for the export's polygon tests and cuts.
GEOSContextHandle_t geos() {
  thread_local struct Ctx {
    GEOSContextHandle_t h = GEOS_init_r();
    ~Ctx() { GEOS_finish_r(h); }
  } ctx;
  return ctx.h;
}

struct GeomFree {
  void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(geos(), g); }
};
using Geom = std::unique_ptr<GEOSGeometry, GeomFree>;

GEOSGeometry* ring_of(const std::vector<std::pair<double, double>>& pts) {
  GEOSCoordSequence* seq = GEOSCoordSeq_create_r(geos(), static_cast<unsigned>(pts.size()), 2);
  if (!seq) return nullptr;
  for (size_t i = 0; i < pts.size(); ++i) GEOSCoordSeq_setXY_r(geos(), seq, static_cast<unsigned>(i), pts[i].first, pts[i].second);
  return GEOSGeom_createLinearRing_r(geos(), seq);
}

// A polygon from closed rings, exterior first; none when GEOS refuses them
// (too few points), which the validity test would refuse as well.
Geom polygon_of(const std::vector<std::vector<std::pair<double, double>>>& rings) {
  if (rings.empty()) return nullptr;
  for (const auto& r : rings)
    if (r.size() < 4) return nullptr;
  GEOSGeometry* shell = ring_of(rings[0]);
  if (!shell) return nullptr;
  std::vector<GEOSGeometry*> holes;
  for (size_t i = 1; i < rings.size(); ++i) {
    GEOSGeometry* h = ring_of(rings[i]);
    if (!h) {
      GEOSGeom_destroy_r(geos(), shell);
      for (auto* x : holes) GEOSGeom_destroy_r(geos(), x);
      return nullptr;
    }
    holes.push_back(h);
  }
  return Geom(GEOSGeom_createPolygon_r(geos(), shell, holes.empty() ? nullptr : holes.data(),
                                       static_cast<unsigned>(holes.size())));
}

bool valid(const std::vector<std::vector<std::pair<double, double>>>& rings) {
  for (const auto& r : rings) {
    size_t distinct = 0;
    for (size_t i = 0; i < r.size(); ++i) {
      if (!std::isfinite(r[i].first) || !std::isfinite(r[i].second)) return false;
      if (i == 0 || r[i] != r[i - 1]) ++distinct;
    }
    if (distinct < 4) return false;
  }
  Geom g = polygon_of(rings);
  return g && GEOSisValid_r(geos(), g.get()) == 1;
}

// Grid rings as the coordinate pairs the validity test and the repair take.
std::vector<std::vector<std::pair<double, double>>> as_rings(const std::vector<mvt::Part>& parts) {
  std::vector<std::vector<std::pair<double, double>>> out;
  out.reserve(parts.size());
  for (const auto& part : parts) {
    std::vector<std::pair<double, double>> ring;
    ring.reserve(part.size());
    for (const auto& p : part) ring.emplace_back(p.x, p.y);
    out.push_back(std::move(ring));
  }
  return out;
}

std::vector<std::pair<double, double>> coords_of(const GEOSGeometry* ring) {
  std::vector<std::pair<double, double>> out;
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(geos(), ring);
  unsigned n = 0;
  if (!seq || !GEOSCoordSeq_getSize_r(geos(), seq, &n)) return out;
  out.resize(n);
  for (unsigned i = 0; i < n; ++i) GEOSCoordSeq_getXY_r(geos(), seq, i, &out[i].first, &out[i].second);
  return out;
}

double twice_area(const mvt::Part& ring) {
  double a = 0;
  for (size_t i = 0; i + 1 < ring.size(); ++i)
    a += static_cast<double>(ring[i].x) * ring[i + 1].y - static_cast<double>(ring[i + 1].x) * ring[i].y;
  return a;
}

// A clipped polygon whose rings cross or touch themselves once its vertices
// sit on the tile grid, made valid again (GEOS make-valid, then snap-rounded
// back onto the grid) rather than lost: a country's coast folds onto itself
// at low zooms. Rings of the result that enclose less than half a square
// unit go as collapsed. Each polygon is its exterior (positive area, y down)
// followed by its holes; none when nothing valid remains.
std::vector<std::vector<mvt::Part>> repaired_on_grid(const std::vector<std::vector<std::pair<double, double>>>& rings,
                                                     ExportCounters& c) {
  std::vector<std::vector<mvt::Part>> out;
  Geom broken = polygon_of(rings);
  if (!broken) return out;
  Geom fixed(GEOSMakeValid_r(geos(), broken.get()));
  if (!fixed) return out;
  Geom snapped(GEOSGeom_setPrecision_r(geos(), fixed.get(), 1.0, 0));
  if (!snapped) return out;
  std::vector<const GEOSGeometry*> polys;
  auto collect = [&](auto&& self, const GEOSGeometry* g) -> void {
    int type = GEOSGeomTypeId_r(geos(), g);
    if (type == GEOS_POLYGON) {
      polys.push_back(g);
    } else if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
      for (int i = 0; i < GEOSGetNumGeometries_r(geos(), g); ++i) self(self, GEOSGetGeometryN_r(geos(), g, i));
    }
  };
  collect(collect, snapped.get());
  auto on_grid = [](const GEOSGeometry* ring, bool exterior) -> std::optional<mvt::Part> {
    mvt::Part pts;
    for (auto [x, y] : coords_of(ring)) {
      mvt::TilePoint t{static_cast<float>(std::round(x)), static_cast<float>(std::round(y))};
      if (pts.empty() || !(pts.back() == t)) pts.push_back(t);
    }
    if (!pts.empty() && !(pts.front() == pts.back())) pts.push_back(pts.front());
    if (pts.size() < 4) return std::nullopt;
    double a = twice_area(pts);
    if (std::fabs(a) < 1) return std::nullopt;
    if ((exterior && a < 0) || (!exterior && a > 0)) std::reverse(pts.begin(), pts.end());
    return pts;
  };
  for (const GEOSGeometry* poly : polys) {
    auto ext = on_grid(GEOSGetExteriorRing_r(geos(), poly), true);
    if (!ext) {
      ++c.dropped;
      continue;
    }
    std::vector<mvt::Part> kept{std::move(*ext)};
    for (int h = 0; h < GEOSGetNumInteriorRings_r(geos(), poly); ++h) {
      if (auto in = on_grid(GEOSGetInteriorRingN_r(geos(), poly, h), false)) kept.push_back(std::move(*in));
      else ++c.dropped;
    }
    const auto test = as_rings(kept);
    if (!valid(test)) {
      ++c.dropped;
      continue;
    }
    out.push_back(std::move(kept));
  }
  return out;
}

int64_t saturating_floor(double v) {
  double f = std::floor(v);
  if (std::isnan(f)) return 0;
  if (f <= static_cast<double>(std::numeric_limits<int64_t>::min())) return std::numeric_limits<int64_t>::min();
  if (f >= static_cast<double>(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(f);
}

mvt::TilePoint tile_units(const UnitPoint& p, double s, int64_t column, int64_t row) {
  return {static_cast<float>(std::round((p.x * s - static_cast<double>(column)) * 4096)),
          static_cast<float>(std::round((p.y * s - static_cast<double>(row)) * 4096))};
}

struct Box {
  double left, top, right, bottom;  // unit coordinates; top < bottom
};

// One line part cut to the box by Liang–Barsky, in tile units.
void clip_line(const UnitPath& part, const Box& box, double s, int64_t col, int64_t row, std::vector<mvt::Part>& out,
               ExportCounters& c) {
  if (part.size() < 2) {
    ++c.dropped;
    return;
  }
  mvt::Part run;
  auto end_run = [&] {
    if (run.size() >= 2) out.push_back(std::move(run));
    else if (run.size() == 1) ++c.dropped;
    run.clear();
  };
  for (size_t i = 0; i + 1 < part.size(); ++i) {
    const UnitPoint p0 = part[i], p1 = part[i + 1];
    double enter = 0, exit = 1;
    bool miss = false;
    auto narrow = [&](double d, double v0, double lo, double hi) {
      if (d != 0) {
        double ta = (lo - v0) / d, tb = (hi - v0) / d;
        if (d > 0) {
          enter = std::max(enter, ta);
          exit = std::min(exit, tb);
        } else {
          enter = std::max(enter, tb);
          exit = std::min(exit, ta);
        }
      } else if (v0 < lo || v0 > hi) {
        miss = true;
      }
    };
    narrow(p1.x - p0.x, p0.x, box.left, box.right);
    narrow(p1.y - p0.y, p0.y, box.top, box.bottom);
    if (miss || enter > exit) {
      end_run();
      continue;
    }
    mvt::TilePoint a = tile_units({p0.x + enter * (p1.x - p0.x), p0.y + enter * (p1.y - p0.y)}, s, col, row);
    mvt::TilePoint b = tile_units({p0.x + exit * (p1.x - p0.x), p0.y + exit * (p1.y - p0.y)}, s, col, row);
    if (!run.empty() && !(a == run.back())) end_run();
    if (run.empty() || !(a == run.back())) run.push_back(a);
    if (!(b == run.back())) run.push_back(b);
  }
  end_run();
}

}  // namespace

std::expected<UnitPoint, std::string> project_point(double lon, double lat, ExportCounters& c, LonLatBounds& b) {
  if (!std::isfinite(lon) || !std::isfinite(lat) || std::fabs(lat) > 90)
    return std::unexpected(std::string("geometry contains a non-finite coordinate or latitude outside ±90°"));
  double r = std::fmod(lon, 360.0);
  if (r < 0) r += 360;
  r = std::fmod(r + 180, 360.0);
  if (r < 0) r += 360;
  const double wrapped = r - 180;
  const double clamped = std::clamp(lat, -kLatLimit, kLatLimit);
  if (clamped != lat) ++c.clamped;
  b.min_lon = std::min(b.min_lon, wrapped);
  b.max_lon = std::max(b.max_lon, wrapped);
  b.min_lat = std::min(b.min_lat, clamped);
  b.max_lat = std::max(b.max_lat, clamped);
  double y = (1 - std::asinh(std::tan(clamped * 0.017453292519943295)) / std::numbers::pi) / 2;
  y = std::min(1.0, std::max(0.0, y));
  return UnitPoint{(wrapped + 180) / 360, y};
}

std::expected<UnitPath, std::string> unwrap_path(const std::vector<data::Point>& path, std::optional<double> centre,
                                                 ExportCounters& c, LonLatBounds& b) {
  UnitPath out;
  out.reserve(path.size());
  for (const auto& v : path) {
    auto p = project_point(v.x, v.y, c, b);
    if (!p) return std::unexpected(p.error());
    if (!out.empty()) {
      double d = std::round(out.back().x - p->x);
      p->x += d;
      if (d != 0) c.shifted = true;
    }
    out.push_back(*p);
  }
  if (centre && !out.empty()) {
    double lo = INFINITY, hi = -INFINITY;
    for (const auto& p : out)
      if (!std::isnan(p.x)) {
        lo = std::min(lo, p.x);
        hi = std::max(hi, p.x);
      }
    double e = std::round(*centre - (lo + hi) / 2);
    if (std::isfinite(e) && e != 0) {
      for (auto& p : out) p.x += e;
      c.shifted = true;
    }
  }
  if (path.size() >= 2 && path.front() == path.back() && std::fabs(out.front().x - out.back().x) > 0.5)
    return std::unexpected(std::string("a polygon winds around the whole world; split it at the antimeridian before export"));
  return out;
}

std::optional<mvt::Part> quantize_ring(const UnitPath& ring, double s, int64_t column, int64_t row, bool exterior,
                                       ExportCounters& c) {
  mvt::Part pts;
  for (const auto& p : ring) {
    mvt::TilePoint t = tile_units(p, s, column, row);
    if (pts.empty() || !(pts.back() == t)) pts.push_back(t);
  }
  if (!pts.empty() && !(pts.front() == pts.back())) pts.push_back(pts.front());
  if (pts.size() >= 4) {
    double a = 0;
    for (size_t i = 0; i + 1 < pts.size(); ++i)
      a += static_cast<double>(pts[i].x) * pts[i + 1].y - static_cast<double>(pts[i + 1].x) * pts[i].y;
    if (std::fabs(a) >= 1) {
      if ((exterior && a < 0) || (!exterior && a > 0)) std::reverse(pts.begin(), pts.end());
      return pts;
    }
  }
  ++c.dropped;
  return std::nullopt;
}

std::expected<void, std::string> clip_component(const std::vector<UnitPath>& parts, ComponentKind kind,
                                                uint8_t min_zoom, uint8_t max_zoom, TileParts& out,
                                                ExportBudget& budget, ExportCounters& c) {
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  uint64_t points = 0;
  for (const auto& part : parts) {
    points += part.size();
    for (const auto& p : part) {
      if (!std::isnan(p.x)) {
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
      }
      if (!std::isnan(p.y)) {
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
      }
    }
  }
  if (!std::isfinite(min_x)) {
    ++c.dropped;
    return {};
  }
  if (max_x - min_x > 1.000000001)
    return std::unexpected(std::string("geometry wraps more than one world; split it at the antimeridian before export"));
  auto estimate = component_bytes(points, parts.size(), kind == ComponentKind::Polygon);
  if (!estimate) return std::unexpected(estimate.error());
  if (auto ok = budget.fits(*estimate); !ok) return ok;

  struct Rect {
    uint8_t z;
    int64_t x0, x1, y0, y1;
  };
  std::vector<Rect> rects;
  for (int z = min_zoom; z <= max_zoom; ++z) {
    const double s = std::ldexp(1.0, z);
    Rect r{static_cast<uint8_t>(z), saturating_floor(min_x * s - kBuffer), saturating_floor(max_x * s + kBuffer),
           saturating_floor(min_y * s - kBuffer), saturating_floor(max_y * s + kBuffer)};
    const int64_t last = (int64_t(1) << z) - 1;
    r.y0 = std::clamp<int64_t>(r.y0, 0, last);
    r.y1 = std::clamp<int64_t>(r.y1, 0, last);
    __int128 cols = static_cast<__int128>(r.x1) - r.x0 + 1, rows = static_cast<__int128>(r.y1) - r.y0 + 1;
    __int128 candidates = cols * rows;
    if (candidates > 40000)
      return std::unexpected(std::string(
          "vector export candidate extent exceeds the 10,000 tile limit; reduce the zoom range or input extent"));
    if (candidates < 0) candidates = 0;
    if (auto ok = budget.add_candidates(static_cast<uint64_t>(candidates), points); !ok) return ok;
    rects.push_back(r);
  }

  // The assembled polygon, kept for every tile's cut.
  Geom polygon;
  if (kind == ComponentKind::Polygon) {
    if (parts.empty()) return {};
    if (parts[0].size() < 3) {
      ++c.dropped;
      return {};
    }
    uint64_t ring_points = 0;
    for (const auto& r : parts) ring_points += r.size();
    if (auto ok = budget.add_work(ring_points, parts.size()); !ok) return ok;
    std::vector<std::vector<std::pair<double, double>>> rings;
    for (const auto& r : parts) {
      std::vector<std::pair<double, double>> ring;
      for (const auto& p : r) ring.emplace_back(p.x, p.y);
      if (!ring.empty() && ring.front() != ring.back()) ring.push_back(ring.front());
      rings.push_back(std::move(ring));
    }
    if (!valid(rings))
      return std::unexpected(
          std::string("polygon is topologically invalid after antimeridian unwrapping; repair its rings before export"));
    polygon = polygon_of(rings);
    if (!polygon)
      return std::unexpected(
          std::string("polygon is topologically invalid after antimeridian unwrapping; repair its rings before export"));
  }

  for (const Rect& r : rects) {
    const double s = std::ldexp(1.0, r.z);
    const int64_t n = int64_t(1) << r.z;
    for (int64_t col = r.x0; col <= r.x1; ++col)
      for (int64_t row = r.y0; row <= r.y1; ++row) {
        if (auto ok = budget.fits(*estimate); !ok) return ok;
        Box box{(static_cast<double>(col) - kBuffer) / s, (static_cast<double>(row) - kBuffer) / s,
                (static_cast<double>(col) + 1 + kBuffer) / s, (static_cast<double>(row) + 1 + kBuffer) / s};
        std::vector<mvt::Part> got;
        if (kind == ComponentKind::Point) {
          for (const auto& part : parts)
            for (const auto& p : part)
              if (p.x >= box.left && p.x <= box.right && p.y >= box.top && p.y <= box.bottom)
                got.push_back({tile_units(p, s, col, row)});
        } else if (kind == ComponentKind::Line) {
          for (const auto& part : parts) clip_line(part, box, s, col, row, got, c);
        } else {
          Geom rect = polygon_of({{{box.left, box.top},
                                   {box.right, box.top},
                                   {box.right, box.bottom},
                                   {box.left, box.bottom},
                                   {box.left, box.top}}});
          if (!rect) continue;
          Geom cut(GEOSIntersection_r(geos(), polygon.get(), rect.get()));
          if (!cut) continue;
          std::vector<const GEOSGeometry*> pieces;
          int count = GEOSGetNumGeometries_r(geos(), cut.get());
          for (int i = 0; i < count; ++i) {
            const GEOSGeometry* g = GEOSGetGeometryN_r(geos(), cut.get(), i);
            if (GEOSGeomTypeId_r(geos(), g) == GEOS_POLYGON) pieces.push_back(g);
            else if (GEOSGeomTypeId_r(geos(), g) == GEOS_MULTIPOLYGON)
              for (int k = 0; k < GEOSGetNumGeometries_r(geos(), g); ++k) pieces.push_back(GEOSGetGeometryN_r(geos(), g, k));
          }
          for (const GEOSGeometry* piece : pieces) {
            auto unit_ring = [](const std::vector<std::pair<double, double>>& v) {
              UnitPath p;
              for (auto [x, y] : v) p.push_back({x, y});
              return p;
            };
            auto ext = quantize_ring(unit_ring(coords_of(GEOSGetExteriorRing_r(geos(), piece))), s, col, row, true, c);
            if (!ext) continue;
            std::vector<mvt::Part> kept{*ext};
            int holes = GEOSGetNumInteriorRings_r(geos(), piece);
            for (int h = 0; h < holes; ++h)
              if (auto in = quantize_ring(unit_ring(coords_of(GEOSGetInteriorRingN_r(geos(), piece, h))), s, col, row,
                                          false, c))
                kept.push_back(std::move(*in));
            uint64_t kept_points = 0;
            for (const auto& k : kept) kept_points += k.size();
            if (auto ok = budget.add_work(kept_points, kept.size()); !ok) return ok;
            const auto test = as_rings(kept);
            if (!valid(test)) {
              auto repaired = repaired_on_grid(test, c);
              if (repaired.empty()) ++c.dropped;
              else ++c.repaired;
              for (auto& poly : repaired)
                for (auto& k : poly) got.push_back(std::move(k));
              continue;
            }
            for (auto& k : kept) got.push_back(std::move(k));
          }
        }
        if (got.empty()) continue;
        TileKey key{r.z, static_cast<uint32_t>(((col % n) + n) % n), static_cast<uint32_t>(row)};
        auto it = out.find(key);
        if (it == out.end() && out.size() >= kMaxTiles) return std::unexpected(std::string(kTileLimitMessage));
        uint64_t pts = 0;
        for (const auto& g : got) pts += g.size();
        if (auto ok = budget.reserve(pts * 32 + got.size() * 128 + 256); !ok) return ok;
        auto& list = out[key];
        for (auto& g : got) list.push_back(std::move(g));
      }
  }
  return {};
}

}  // namespace tolvane::tiles::vector_export
