#include "map/source/render_lod.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "map/antimeridian/split.hpp"
#include "map/projection/map_projection.hpp"

namespace tolvane::map::render_lod {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr double kMetresPerDegree = 111319.49079327358;
constexpr double kMaxLat = 85.05112878;

uint64_t add(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }
uint64_t mul(uint64_t a, uint64_t b) { return b != 0 && a > kMax / b ? kMax : a * b; }

bool finite(const data::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

double degree_tolerance(const Line& line, double metres) {
  double phi = 0;
  for (const auto& p : line) {
    if (finite(p)) phi = std::max(phi, std::fabs(p.y));
  }
  phi = std::min(phi, kMaxLat);
  return metres * std::cos(phi * 0.017453292519943295) / kMetresPerDegree;
}

template <typename LineFn, typename RingFn>
Geometry map_parts(const Geometry& g, LineFn&& on_line, RingFn&& on_ring) {
  return std::visit(
      [&](const auto& v) -> Geometry {
        using G = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<G, data::MultiLineString>) {
          data::MultiLineString out;
          out.lines.reserve(v.lines.size());
          for (const auto& l : v.lines) out.lines.push_back(on_line(l));
          return out;
        } else if constexpr (std::is_same_v<G, data::MultiPolygon>) {
          data::MultiPolygon out;
          out.polygons.reserve(v.polygons.size());
          for (const auto& poly : v.polygons) {
            auto& np = out.polygons.emplace_back();
            np.reserve(poly.size());
            for (const auto& r : poly) np.push_back(on_ring(r));
          }
          return out;
        } else {
          return v;
        }
      },
      g);
}

uint64_t line_vertices(const Geometry& g, bool count_points) {
  return std::visit(
      [&](const auto& v) -> uint64_t {
        using G = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<G, data::Point>) {
          return count_points ? 1 : 0;
        } else if constexpr (std::is_same_v<G, data::MultiPoint>) {
          return count_points ? v.points.size() : 0;
        } else if constexpr (std::is_same_v<G, data::MultiLineString>) {
          uint64_t n = 0;
          for (const auto& l : v.lines) n = add(n, l.size());
          return n;
        } else {
          uint64_t n = 0;
          for (const auto& p : v.polygons) {
            for (const auto& r : p) n = add(n, r.size());
          }
          return n;
        }
      },
      g);
}

}  // namespace

namespace {

// Calls keep(p) for each point the thinning keeps, in order.
template <typename Keep>
void each_kept(const Line& line, double t, Keep&& keep) {
  std::optional<data::Point> last;
  bool previous_finite = true;
  for (size_t i = 0; i < line.size(); ++i) {
    const auto& p = line[i];
    bool is_finite = finite(p);
    bool kept = !is_finite || i == 0 || i + 1 == line.size() || !previous_finite || !last ||
                std::fabs(p.x - last->x) + std::fabs(p.y - last->y) >= t;
    if (kept) {
      keep(p);
      if (is_finite) last = p;
    }
    previous_finite = is_finite;
  }
}

size_t thinned_line_size(const Line& line, double t) {
  size_t n = 0;
  each_kept(line, t, [&n](const data::Point&) { ++n; });
  return n;
}

size_t thinned_ring_size(const Ring& ring, double t) {
  size_t n = thinned_line_size(ring, t);
  return n <= 3 ? ring.size() : n;
}

}  // namespace

Line thin_line(const Line& line, double t) {
  Line out;
  if (line.empty()) return out;
  out.reserve(line.size());
  each_kept(line, t, [&out](const data::Point& p) { out.push_back(p); });
  return out;
}

Ring thin_ring(const Ring& ring, double t) {
  Ring out = thin_line(ring, t);
  if (out.size() <= 3) return ring;
  return out;
}

Line thin_line_degrees(const Line& line, double metres) { return thin_line(line, degree_tolerance(line, metres)); }
Ring thin_ring_degrees(const Ring& ring, double metres) { return thin_ring(ring, degree_tolerance(ring, metres)); }

Geometry thin_geometry(const Geometry& g, double t) {
  return map_parts(g, [t](const Line& l) { return thin_line(l, t); }, [t](const Ring& r) { return thin_ring(r, t); });
}

Geometry thin_and_project(const Geometry& g, const MapProjection* projection, double t) {
  if (!(t > 0) || !std::isfinite(t)) return MapProjection::split_for_view(projection, g);
  if (projection) return thin_geometry(MapProjection::split_for_view(projection, g), t);
  Geometry thinned = map_parts(
      g, [t](const Line& l) { return thin_line_degrees(l, t); }, [t](const Ring& r) { return thin_ring_degrees(r, t); });
  return MapProjection::split_for_view(nullptr, thinned);
}

uint64_t geometry_bytes(const Geometry& g) {
  return std::visit(
      [](const auto& v) -> uint64_t {
        using G = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<G, data::Point>) {
          return 0;
        } else if constexpr (std::is_same_v<G, data::MultiPoint>) {
          return mul(16, v.points.capacity());
        } else if constexpr (std::is_same_v<G, data::MultiLineString>) {
          uint64_t n = mul(24, v.lines.capacity());
          for (const auto& l : v.lines) n = add(n, mul(16, l.capacity()));
          return n;
        } else {
          uint64_t n = mul(24, v.polygons.capacity());
          for (const auto& p : v.polygons) {
            n = add(n, mul(24, p.capacity()));
            for (const auto& r : p) n = add(n, mul(16, r.capacity()));
          }
          return n;
        }
      },
      g);
}

namespace {
template <typename Source, typename Thin>
std::optional<std::vector<std::optional<Geometry>>> thin_within(const std::vector<Source>& items, uint64_t budget,
                                                                 Thin&& thin) {
  uint64_t total = mul(32, items.size());
  if (budget < total) return std::nullopt;
  std::vector<std::optional<Geometry>> out(items.size());
  // Blocks thinned on all cores and counted in order: the budget stops the
  // work at most one block past where a single pass would stop.
  constexpr size_t kBlock = 8192;
  for (size_t start = 0; start < items.size(); start += kBlock) {
    const size_t end = std::min(items.size(), start + kBlock);
    tbb::parallel_for(start, end, [&](size_t i) { out[i] = thin(items[i]); });
    for (size_t i = start; i < end; ++i) {
      if (!out[i]) continue;
      total = add(total, geometry_bytes(*out[i]));
      if (total == kMax || total > budget) return std::nullopt;
    }
  }
  return out;
}
}  // namespace

std::optional<std::vector<std::optional<Geometry>>> thin_geometries(const std::vector<std::optional<Geometry>>& view,
                                                                    double t, uint64_t budget) {
  return thin_within(view, budget, [t](const std::optional<Geometry>& g) -> std::optional<Geometry> {
    if (!g) return std::nullopt;
    return thin_geometry(*g, t);
  });
}

std::optional<std::vector<std::optional<Geometry>>> thin_features_to_mercator(const std::vector<Feature>& features,
                                                                              int32_t level, uint64_t budget) {
  double t = std::ldexp(1.0, level);
  return thin_within(features, budget, [t](const Feature& f) -> std::optional<Geometry> {
    if (!f.geometry) return std::nullopt;
    return thin_and_project(*f.geometry, nullptr, t);
  });
}

namespace {
// Lines and rings cut at the antimeridian before thinning, so that nothing
// crossing it spans the whole map.
Geometry split_at_antimeridian(const Geometry& g) {
  auto no_margin = [](double) { return 0.0; };
  return antimeridian::split_geometry(g, 0, no_margin);
}
}  // namespace

std::optional<Geometry> piece_geometry(const Feature& f, int32_t level) {
  if (!f.geometry) return std::nullopt;
  double t = std::ldexp(1.0, level);
  if (std::holds_alternative<data::Point>(*f.geometry)) return thin_and_project(*f.geometry, nullptr, t);
  return thin_and_project(split_at_antimeridian(*f.geometry), nullptr, t);
}

std::optional<std::vector<std::optional<Geometry>>> thin_features(const std::vector<Feature>& features, int32_t level,
                                                                   uint64_t budget) {
  return thin_within(features, budget, [level](const Feature& f) { return piece_geometry(f, level); });
}

namespace {

struct ThinnedSize {
  uint64_t bytes = 0;     // geometry_bytes of piece_geometry's result
  uint64_t vertices = 0;  // line_vertices(..., true) of it
};

// The size of piece_geometry(f, level) without building it: Web Mercator
// projection keeps every point and reserves exactly, so only the thinning
// decides the counts; rings of a polygon are added one by one, so their list
// holds the next power of two.
ThinnedSize thinned_size(const Geometry& g, int32_t level) {
  const double t = std::ldexp(1.0, level);
  const bool thins = t > 0 && std::isfinite(t);
  auto line_size = [&](const Line& l) -> uint64_t {
    return thins ? thinned_line_size(l, degree_tolerance(l, t)) : l.size();
  };
  auto ring_size = [&](const Ring& r) -> uint64_t {
    return thins ? thinned_ring_size(r, degree_tolerance(r, t)) : r.size();
  };
  if (std::holds_alternative<data::Point>(g)) return {0, 1};
  Geometry split = split_at_antimeridian(g);
  return std::visit(
      [&](const auto& v) -> ThinnedSize {
        using G = std::decay_t<decltype(v)>;
        ThinnedSize out;
        if constexpr (std::is_same_v<G, data::Point>) {
          out.vertices = 1;
        } else if constexpr (std::is_same_v<G, data::MultiPoint>) {
          out.bytes = mul(16, v.points.size());
          out.vertices = v.points.size();
        } else if constexpr (std::is_same_v<G, data::MultiLineString>) {
          out.bytes = mul(24, v.lines.size());
          for (const auto& l : v.lines) {
            uint64_t n = line_size(l);
            out.bytes = add(out.bytes, mul(16, n));
            out.vertices = add(out.vertices, n);
          }
        } else {
          out.bytes = mul(24, v.polygons.size());
          for (const auto& p : v.polygons) {
            out.bytes = add(out.bytes, mul(24, p.empty() ? 0 : std::bit_ceil(p.size())));
            for (const auto& r : p) {
              uint64_t n = ring_size(r);
              out.bytes = add(out.bytes, mul(16, n));
              out.vertices = add(out.vertices, n);
            }
          }
        }
        return out;
      },
      split);
}

}  // namespace

std::optional<uint64_t> measure_source_piece(const std::vector<Feature>& features, int32_t level, uint64_t budget,
                                             bool flag) {
  uint64_t vertices = 0;
  for (const auto& f : features)
    if (f.geometry) vertices = add(vertices, line_vertices(*f.geometry, false));
  if (!flag && vertices <= 200000) return std::nullopt;
  const uint64_t boxes_bytes = mul(32, features.size());
  if (budget < boxes_bytes) return std::nullopt;
  const uint64_t slots = mul(32, features.size());
  if (budget - boxes_bytes < slots) return std::nullopt;
  // Sizes on all cores, each into its feature's slot, summed in order.
  std::vector<ThinnedSize> sizes(features.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, features.size(), 1024), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i)
      if (features[i].geometry) sizes[i] = thinned_size(*features[i].geometry, level);
  });
  uint64_t geometry_total = 0, c1 = 0;
  for (const auto& s : sizes) {
    geometry_total = add(geometry_total, s.bytes);
    c1 = add(c1, s.vertices);
  }
  const uint64_t total = add(slots, geometry_total);
  if (total == kMax || total > budget - boxes_bytes) return std::nullopt;
  uint64_t c0 = 0;
  for (const auto& f : features)
    if (f.geometry) c0 = add(c0, line_vertices(*f.geometry, true));
  if (static_cast<double>(c1) > 0.75 * static_cast<double>(c0)) return std::nullopt;
  return add(boxes_bytes, total);
}

std::optional<SourcePiece> source_piece(const std::vector<Feature>& features, int32_t level, uint64_t budget,
                                        bool flag) {
  uint64_t vertices = 0;
  for (const auto& f : features)
    if (f.geometry) vertices = add(vertices, line_vertices(*f.geometry, false));
  if (!flag && vertices <= 200000) return std::nullopt;
  uint64_t boxes_bytes = mul(32, features.size());
  if (budget < boxes_bytes) return std::nullopt;
  auto thinned = thin_features(features, level, budget - boxes_bytes);
  if (!thinned) return std::nullopt;
  uint64_t c0 = 0, c1 = 0;
  for (const auto& f : features)
    if (f.geometry) c0 = add(c0, line_vertices(*f.geometry, true));
  for (const auto& g : *thinned)
    if (g) c1 = add(c1, line_vertices(*g, true));
  if (static_cast<double>(c1) > 0.75 * static_cast<double>(c0)) return std::nullopt;
  SourcePiece out;
  out.bounds.reserve(thinned->size());
  uint64_t total = add(boxes_bytes, mul(32, thinned->capacity()));
  for (const auto& g : *thinned) {
    out.bounds.push_back(g ? data::geometry::bbox(*g) : geom::Extent::empty());
    if (g) total = add(total, geometry_bytes(*g));
  }
  out.geometries = std::move(*thinned);
  out.bytes = total;
  return out;
}

std::optional<DetailLevel> build_level(const std::vector<Feature>& features, uint64_t key, int32_t level,
                                       uint64_t budget, bool force) {
  uint64_t vertices = 0;
  for (const auto& f : features) {
    if (f.geometry) vertices = add(vertices, line_vertices(*f.geometry, false));
  }
  if (!force && (vertices <= 200000 || features.empty())) return std::nullopt;
  uint64_t boxes_bytes = mul(32, features.size());
  if (budget < boxes_bytes) return std::nullopt;
  auto thinned = thin_features_to_mercator(features, level, budget - boxes_bytes);
  if (!thinned) return std::nullopt;
  uint64_t c0 = 0, c1 = 0;
  for (const auto& f : features) {
    if (f.geometry) c0 = add(c0, line_vertices(*f.geometry, true));
  }
  for (const auto& g : *thinned) {
    if (g) c1 = add(c1, line_vertices(*g, true));
  }
  if (!force && static_cast<double>(c1) > 0.75 * static_cast<double>(c0)) return std::nullopt;

  DetailLevel out;
  out.boxes.reserve(features.size());
  for (const auto& f : features) {
    geom::Extent box = geom::Extent::empty();
    if (f.geometry) {
      geom::Extent b = data::geometry::bbox(*f.geometry);
      if (b.is_valid()) {
        auto lo = projection::web_mercator(b.min_x, b.min_y);
        auto hi = projection::web_mercator(b.max_x, b.max_y);
        if (lo && hi) box = {lo->first, lo->second, hi->first, hi->second};
      }
    }
    out.boxes.push_back(box);
  }
  uint64_t total = add(boxes_bytes, mul(32, thinned->capacity()));
  for (const auto& g : *thinned) {
    if (g) total = add(total, geometry_bytes(*g));
  }
  if (total == kMax) return std::nullopt;
  out.geometries = std::move(*thinned);
  out.key = key;
  out.bytes = total;
  out.level = level;
  out.force = force;
  return out;
}

std::optional<std::string> fit_rows_to_budget(std::optional<size_t> field_count, uint64_t budget,
                                              std::vector<Feature>& rows, bool& complete) {
  if (!field_count) return std::nullopt;
  uint64_t cost = add(64, mul(24, *field_count));
  if (!rows.empty() && budget < cost) {
    return std::string("one attribute row exceeds the view memory budget; load it explicitly for full processing");
  }
  uint64_t keep = budget / cost;
  if (rows.size() > keep) {
    rows.resize(static_cast<size_t>(keep));
    rows.shrink_to_fit();
    complete = false;
  }
  for (auto& r : rows) r.attrs.resize(*field_count);
  return std::nullopt;
}

}  // namespace tolvane::map::render_lod
