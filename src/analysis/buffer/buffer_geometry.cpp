#include "analysis/buffer/buffer_geometry.hpp"

#include <geos_c.h>

#include <algorithm>
#include <cmath>

#include "analysis/buffer/local_plane.hpp"
#include "analysis/planar/geos.hpp"
#include "geom/geodesic.hpp"

namespace tolvane::analysis::buffer {

namespace {

using Polygons = std::vector<data::Polygon>;

constexpr double kDeg = 0.017453292519943295;
constexpr double kLocalRadius = 150000;
constexpr double kPieceLength = 300000;

bool finite(const data::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The longitude moved by whole turns to within 180° of ref; one that needs no
// turn comes back unchanged.
double unwrap_near(double lon, double ref) {
  double r = std::fmod(lon - ref + 180, 360.0);
  if (r < 0) r += 360;
  double turns = std::round((ref + r - 180 - lon) / 360);
  if (!std::isfinite(turns)) return lon;
  return turns == 0 ? lon : lon + turns * 360;
}

// The normalised sum of unit vectors of the finite points; none when it cancels.
std::optional<geom::LonLat> spherical_mean(const std::vector<data::Point>& pts) {
  double sx = 0, sy = 0, sz = 0;
  for (const auto& p : pts) {
    if (!finite(p)) continue;
    double l = p.x * kDeg, f = p.y * kDeg;
    sx += std::cos(f) * std::cos(l);
    sy += std::cos(f) * std::sin(l);
    sz += std::sin(f);
  }
  if (!(std::sqrt(sx * sx + sy * sy + sz * sz) > 1e-12)) return std::nullopt;
  return geom::LonLat{std::atan2(sy, sx) / kDeg, std::atan2(sz, std::hypot(sx, sy)) / kDeg};
}

geom::LonLat centred_on(geom::LonLat c, double first_lon) {
  double lon = unwrap_near(c.lon, first_lon);
  if (std::isfinite(lon)) c.lon = lon;
  c.lat = std::clamp(c.lat, -90.0, 90.0);
  return c;
}

double tolerance_for(double distance) { return std::max(std::fabs(distance) * 2e-5, 0.01); }

// Every ring of a planar buffer back in degrees.
Polygons unproject(const geom::LonLat& c, const GEOSGeometry* g, double tol) {
  Polygons out;
  for (auto& poly : planar::polygons_of(g)) {
    data::Polygon back;
    for (const auto& ring : poly) back.push_back(unproject_ring(c, ring, tol));
    out.push_back(std::move(back));
  }
  return out;
}

Polygons united(const Polygons& polys) {
  auto g = planar::multipolygon_of(polys);
  auto u = planar::unite({g.get()});
  return u ? planar::polygons_of(u.get()) : polys;
}

Polygons union_pieces(std::vector<Polygons> pieces) {
  if (pieces.empty()) return {};
  if (pieces.size() == 1) return std::move(pieces[0]);
  Polygons all;
  for (auto& p : pieces) all.insert(all.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
  return united(all);
}

Polygons buffer_point(const data::Point& p, double distance) {
  if (!finite(p) || !(distance > 0)) return {};
  geom::LonLat c{p.x, std::clamp(p.y, -90.0, 90.0)};
  planar::GeomPtr pt(GEOSGeom_createPointFromXY_r(planar::context(), 0, 0));
  auto circle = planar::buffer_round(pt.get(), distance);
  return circle ? unproject(c, circle.get(), tolerance_for(distance)) : Polygons{};
}

bool valid_polygon(const GEOSGeometry* g) { return g && GEOSisValid_r(planar::context(), g) == 1; }

// The band within the distance of a closed line that outlines a simple
// polygon: that polygon grown by the distance less that polygon shrunk by it.
// GEOS can return the buffer of the closed line itself with a hole larger
// than the band leaves (a small island buffered by more than its size), so
// the ring is buffered as a polygon instead. None for other lines.
planar::GeomPtr ring_band(const data::Line& pl, double distance) {
  if (pl.size() < 4 || !(pl.front() == pl.back())) return nullptr;
  auto poly = planar::multipolygon_of({data::Polygon{pl}});
  if (!valid_polygon(poly.get())) return nullptr;
  auto grown = planar::buffer_round(poly.get(), distance);
  auto shrunk = planar::buffer_round(poly.get(), -distance);
  if (!grown || !shrunk) return nullptr;
  if (planar::is_empty(shrunk.get())) return grown;
  return planar::difference(grown.get(), shrunk.get());
}

// Lines in one local plane; lines whose points all coincide become circles.
Polygons buffer_lines_local(const geom::LonLat& c, const std::vector<data::Line>& lines, double distance) {
  if (!(distance > 0)) return {};
  std::vector<data::Line> projected;
  std::vector<planar::GeomPtr> buffers;
  for (const auto& line : lines) {
    data::Line pl;
    for (const auto& p : line)
      if (finite(p)) pl.push_back(project_point(c, p));
    if (pl.empty()) continue;
    bool one_place = std::all_of(pl.begin(), pl.end(), [&](const data::Point& q) { return q == pl[0]; });
    if (one_place) {
      planar::GeomPtr pt(GEOSGeom_createPointFromXY_r(planar::context(), pl[0].x, pl[0].y));
      if (auto b = planar::buffer_round(pt.get(), distance)) buffers.push_back(std::move(b));
    } else if (auto band = ring_band(pl, distance)) {
      buffers.push_back(std::move(band));
    } else {
      projected.push_back(std::move(pl));
    }
  }
  if (!projected.empty() || buffers.empty()) {
    auto ml = planar::multiline_of(projected);
    if (auto b = planar::buffer_round(ml.get(), distance)) buffers.push_back(std::move(b));
  }
  Polygons out;
  for (const auto& b : buffers) {
    auto polys = unproject(c, b.get(), tolerance_for(distance));
    out.insert(out.end(), std::make_move_iterator(polys.begin()), std::make_move_iterator(polys.end()));
  }
  return buffers.size() > 1 ? united(out) : out;
}

double signed_area2(const data::Ring& r) {
  double s = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i) s += (r[i].x - r[0].x) * (r[i + 1].y - r[0].y) - (r[i + 1].x - r[0].x) * (r[i].y - r[0].y);
  return s;
}

void close_ring(data::Ring& r) {
  if (!r.empty() && !(r.front() == r.back())) r.push_back(r.front());
}

template <class Map>
std::optional<data::Polygon> polygon_through(const data::Polygon& poly, Map map) {
  if (poly.empty()) return std::nullopt;
  data::Polygon out;
  for (size_t i = 0; i < poly.size(); ++i) {
    data::Ring r = map(poly[i]);
    close_ring(r);
    double a = signed_area2(r);
    if ((i == 0 && a < 0) || (i > 0 && a > 0)) std::reverse(r.begin(), r.end());
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Polygons> buffer_lines_geodesic(const std::vector<data::Line>& lines, double distance) {
  std::vector<Polygons> out;
  for (const auto& raw : lines) {
    data::Line line = densify_geodesic(raw);
    if (line.size() < 2) {
      if (!line.empty()) out.push_back(buffer_point(line[0], distance));
      continue;
    }
    size_t s = 0;
    while (s + 1 < line.size()) {
      size_t e = s + 1;
      while (e + 1 < line.size() &&
             geom::haversine_distance(line[s].x, line[s].y, line[e + 1].x, line[e + 1].y) <= kPieceLength)
        ++e;
      data::Line piece(line.begin() + long(s), line.begin() + long(e) + 1);
      if (auto c = spherical_mean(piece)) out.push_back(buffer_lines_local(centred_on(*c, piece[0].x), {piece}, distance));
      s = e;
    }
  }
  return out;
}

}  // namespace

uint64_t vertex_count(const Polygons& polygons) {
  uint64_t n = 0;
  for (const auto& p : polygons)
    for (const auto& r : p) n += r.size();
  return n;
}

data::Line densify_geodesic(const data::Line& line) {
  if (line.size() < 2) return line;
  double total = 0;
  for (size_t i = 1; i < line.size(); ++i)
    total += geom::haversine_distance(line[i - 1].x, line[i - 1].y, line[i].x, line[i].y);
  double step = std::max(total / 16000, 10000.0);
  data::Line out{line[0]};
  for (size_t i = 1; i < line.size(); ++i) {
    const auto& a = line[i - 1];
    const auto& b = line[i];
    double len = geom::haversine_distance(a.x, a.y, b.x, b.y);
    double n = std::isfinite(len) ? std::clamp(std::ceil(len / step), 1.0, 16000.0) : 1.0;
    bool geodesic = finite(a) && finite(b) && std::fabs(a.y) <= 90 && std::fabs(b.y) <= 90;
    geom::GeodesicInverse inv{};
    if (geodesic) inv = geom::geodesic_inverse(a.x, a.y, b.x, b.y);
    for (int k = 1; k < int(n); ++k) {
      double f = k / n;
      data::Point p{NAN, NAN};
      if (geodesic && std::isfinite(inv.distance)) {
        auto d = geom::geodesic_direct(a.x, a.y, inv.azimuth1, f * inv.distance);
        p = {unwrap_near(d.lon, a.x), d.lat};
      }
      if (!finite(p)) {
        auto g = geom::great_circle_interpolate(a.x, a.y, b.x, b.y, f);
        p = {g.lon, g.lat};
      }
      out.push_back(p);
    }
    out.push_back(b);
  }
  return out;
}

namespace {

std::vector<data::Point> coordinates_of(const data::Polygon& poly) {
  std::vector<data::Point> all;
  for (const auto& r : poly) all.insert(all.end(), r.begin(), r.end());
  return all;
}

// Whether every coordinate lies within 150 km of the centre (a coordinate
// that isn't finite never does).
bool fits_one_plane(const geom::LonLat& mean, const std::vector<data::Point>& all) {
  for (const auto& p : all)
    if (!(geom::haversine_distance(mean.lon, mean.lat, p.x, p.y) <= kLocalRadius)) return false;
  return true;
}

// Polygons in one local plane, grown or shrunk as polygons: holes stay holes.
Polygons buffer_polygons_local(const geom::LonLat& c, const std::vector<data::Polygon>& polygons, double distance) {
  Polygons local;
  for (const auto& poly : polygons)
    if (auto p = polygon_through(poly, [&](const data::Ring& r) { return project_ring(c, r); }))
      local.push_back(std::move(*p));
  auto planar_polys = planar::multipolygon_of(local);
  auto b = planar::buffer_round(planar_polys.get(), distance);
  return b ? unproject(c, b.get(), tolerance_for(distance)) : Polygons{};
}

// One polygon too large for one plane: the polygon, densified in degrees,
// with the band along its rings added or taken away.
Polygons buffer_polygon_by_band(const data::Polygon& poly, double distance) {
  Polygons dense;
  if (auto p = polygon_through(poly, densify_geodesic)) dense.push_back(std::move(*p));
  std::vector<data::Line> rings(poly.begin(), poly.end());
  auto band = union_pieces(buffer_lines_geodesic(rings, std::fabs(distance)));
  auto a = planar::multipolygon_of(dense);
  auto b = planar::multipolygon_of(band);
  planar::GeomPtr r = distance >= 0 ? planar::unite({a.get(), b.get()}) : planar::difference(a.get(), b.get());
  return r ? planar::polygons_of(r.get()) : Polygons{};
}

}  // namespace

std::expected<Buffered, std::string> buffer_geometry(const data::Geometry& g, double distance, uint64_t budget) {
  if (!std::isfinite(distance)) return Buffered{};
  Polygons result;
  uint64_t first_figure = 0;
  if (auto* p = std::get_if<data::Point>(&g)) {
    result = buffer_point(*p, distance);
  } else if (auto* mp = std::get_if<data::MultiPoint>(&g)) {
    std::vector<Polygons> pieces;
    uint64_t left = budget;
    for (const auto& pt : mp->points) {
      auto circle = buffer_point(pt, distance);
      uint64_t n = vertex_count(circle);
      if (n > left) return std::unexpected(std::string(kVertexBudgetError));
      left -= n;
      first_figure += n;
      pieces.push_back(std::move(circle));
    }
    result = union_pieces(std::move(pieces));
  } else {
    std::vector<data::Point> all;
    auto* ml = std::get_if<data::MultiLineString>(&g);
    auto* mpoly = std::get_if<data::MultiPolygon>(&g);
    if (ml)
      for (const auto& l : ml->lines) all.insert(all.end(), l.begin(), l.end());
    if (mpoly)
      for (const auto& poly : mpoly->polygons)
        for (const auto& r : poly) all.insert(all.end(), r.begin(), r.end());
    auto mean = spherical_mean(all);
    if (!mean) return Buffered{};
    if (fits_one_plane(*mean, all)) {
      geom::LonLat c = centred_on(*mean, all[0].x);
      result = ml ? buffer_lines_local(c, ml->lines, distance) : buffer_polygons_local(c, mpoly->polygons, distance);
    } else if (ml) {
      result = union_pieces(buffer_lines_geodesic(ml->lines, distance));
    } else {
      // Each polygon on its own: one that fits a plane (an island of a wide
      // group) is buffered there as a polygon, a larger one by the band along
      // its rings, 300 km at a time. The
      // polygons of a feature don't overlap, so shrunk ones unite as well.
      std::vector<Polygons> parts;
      for (const auto& poly : mpoly->polygons) {
        auto coords = coordinates_of(poly);
        auto own = spherical_mean(coords);
        if (own && fits_one_plane(*own, coords))
          parts.push_back(buffer_polygons_local(centred_on(*own, coords[0].x), {poly}, distance));
        else if (!poly.empty())
          parts.push_back(buffer_polygon_by_band(poly, distance));
      }
      std::erase_if(parts, [](const Polygons& p) { return p.empty(); });
      result = union_pieces(std::move(parts));
    }
  }
  uint64_t n = vertex_count(result);
  if (n > budget) return std::unexpected(std::string(kVertexBudgetError));
  Buffered out;
  out.vertices = std::max(first_figure, n);
  if (!result.empty()) out.geometry = data::Geometry{data::MultiPolygon{std::move(result)}};
  return out;
}

}  // namespace tolvane::analysis::buffer
