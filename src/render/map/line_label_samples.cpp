#include "render/map/line_label_samples.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "geom/planet.hpp"
#include "map/projection/map_projection.hpp"

namespace tolvane::render {

namespace {

constexpr double kR = 6378137.0;
constexpr double kDeg = std::numbers::pi / 180;

struct Camera {
  bool tilted = false;
  double f = 0, sin_t = 0, cos_t = 1;
  double cos_b = 1, sin_b = 0;
};

Camera camera_of(const SampleView& v) {
  Camera c;
  if (std::isfinite(v.bearing) && v.bearing != 0) c.cos_b = std::cos(v.bearing * kDeg), c.sin_b = std::sin(v.bearing * kDeg);
  c.tilted = v.height > 0 && std::isfinite(v.height) && std::isfinite(v.pitch) && v.pitch >= 1e-6;
  if (c.tilted) {
    const double t = std::min(v.pitch, 85.0) * kDeg;
    c.f = (0.5 * v.height) / 0.3333333333333333;
    c.sin_t = std::sin(t), c.cos_t = std::cos(t);
  }
  return c;
}

struct Ground {
  double x, y;
};

// The ground under a canvas point; none on or above the horizon or past the
// far limit, unless `pin` puts such a point at the far limit.
std::optional<Ground> ground_under(const SampleView& v, const Camera& c, double x, double y, bool pin) {
  const double dx = x - v.width / 2, dy = y - v.height / 2;
  double gx = dx, gy = dy;
  if (c.tilted) {
    const double l = dy * c.sin_t + c.f * c.cos_t;
    bool far = l <= 0;
    if (!far) {
      gy = dy * c.f / l;
      const double e = c.f - gy * c.sin_t;
      far = e > 16 * c.f;
      gx = dx * e / c.f;
    }
    if (far) {
      if (!pin) return std::nullopt;
      gx = 16 * dx, gy = -15 * c.f / c.sin_t;
    }
  }
  return Ground{v.centre_x + (gx * c.cos_b - gy * c.sin_b) * v.scale, v.centre_y - (gy * c.cos_b + gx * c.sin_b) * v.scale};
}

// Map point to the view's ground frame (unrotated pixels from the centre).
Ground view_frame(const SampleView& v, const Camera& c, const Ground& m) {
  const double u = (m.x - v.centre_x) / v.scale, w = (v.centre_y - m.y) / v.scale;
  return {u * c.cos_b + w * c.sin_b, w * c.cos_b - u * c.sin_b};
}

std::optional<PointF> base_point(const LabelLine& line, float distance, std::span<const OffsetLayer> chain,
                                 std::size_t i) {
  auto p = line_labels::point_at_distance(line, distance);
  if (!p) return std::nullopt;
  for (const OffsetLayer& layer : chain) {
    if (const auto* offsets = std::get_if<std::vector<PointF>>(&layer.v)) {
      if (i < offsets->size()) p = PointF{p->x + (*offsets)[i].x, p->y + (*offsets)[i].y};
    } else {
      const auto& mapping = std::get<std::shared_ptr<const PointMapping>>(layer.v);
      if (!mapping || !*mapping) return std::nullopt;
      p = (*mapping)(*p);
      if (!p) return std::nullopt;
    }
  }
  return p;
}

double ground_factor(double my) {
  const double phi = 2 * std::atan(std::exp(my / kR)) - std::numbers::pi / 2;
  return std::max(std::fabs(std::cos(phi)), 0.01);
}

// Offsets of the samples lifted by `lift_at` (canvas pixels at a map point).
template <class Lift>
std::vector<PointF> lifted_offsets(std::span<const float> distances, const LabelLine& line,
                                   std::span<const OffsetLayer> chain, const SampleView& v, Lift lift_at) {
  const Camera c = camera_of(v);
  // An untilted view is seen from straight above, so a lift still spreads points.
  const double f = c.tilted ? c.f : (0.5 * std::max(v.height, 1.0)) / 0.3333333333333333;
  std::vector<PointF> out;
  out.reserve(distances.size());
  for (std::size_t i = 0; i < distances.size(); ++i) {
    PointF offset{0, 0};
    auto p = base_point(line, distances[i], chain, i);
    auto g = p ? ground_under(v, c, p->x, p->y, false) : std::nullopt;
    if (g) {
      const double lift = lift_at(*g);
      const Ground q = view_frame(v, c, *g);
      const double d = f - q.y * c.sin_t - lift * c.cos_t;
      if (d > 0.05 * f) {
        const double x = v.width / 2 + f * q.x / d, y = v.height / 2 + f * (q.y * c.cos_t - lift * c.sin_t) / d;
        const float ox = float(x - p->x), oy = float(y - p->y);
        if (std::isfinite(ox) && std::isfinite(oy)) offset = {ox, oy};
      }
    }
    out.push_back(offset);
  }
  return out;
}

}  // namespace

namespace line_labels {

std::vector<PointF> terrain_sample_offsets(std::span<const float> distances, const LabelLine& line,
                                           std::span<const OffsetLayer> chain, const SampleView& view,
                                           const TerrainHeights& terrain) {
  return lifted_offsets(distances, line, chain, view, [&](const Ground& g) {
    const auto e = terrain.elevation_at ? terrain.elevation_at(g.x, g.y) : std::nullopt;
    if (!e) return 0.0;
    const double k = std::max(ground_factor(g.y) * terrain.body_radius_ratio, 1e-9);
    return std::clamp(*e / k / std::max(view.scale, 1e-9), -1e7, 1e7);
  });
}

std::vector<PointF> globe_sample_offsets(std::span<const float> distances, const LabelLine& line,
                                         std::span<const OffsetLayer> chain, const SampleView& view, double height,
                                         const map::MapProjection* projection, std::string_view body) {
  const auto& b = geom::planet::by_name(body);
  double body_ratio = 1;
  if (b.name != "earth") {
    const double a = b.radius, cc = b.inverse_flattening > 0 ? a * (1 - 1 / b.inverse_flattening) : a;
    body_ratio = ((2 * a + cc) / 3) / 6371008.8;
  }
  return lifted_offsets(distances, line, chain, view, [&](const Ground& g) {
    double k = projection ? projection->scale_factor_at(g.x, g.y) : ground_factor(g.y);
    k = std::max(k * body_ratio, 1e-9);
    const double lift = height / k / std::max(view.scale, 1e-9);
    return std::isnan(lift) ? 0.0 : std::clamp(lift, 0.0, 1e7);
  });
}

}  // namespace line_labels

void line_positions_in_view(std::span<const float> positions, const LabelLine& line,
                            std::span<const OffsetLayer> chain, const GroundProjection& project,
                            std::vector<std::vector<PointF>>& out) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  std::vector<PointF> points;
  points.reserve(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    std::optional<PointF> p = base_point(line, positions[i], chain, i);
    if (p && project) p = project(*p);
    points.push_back(p.value_or(PointF{kNaN, kNaN}));
  }
  out.push_back(std::move(points));
}

float far_limit_y(const SampleView& v) {
  const Camera c = camera_of(v);
  if (!c.tilted) return 0;
  const double gf = -15 * c.f / c.sin_t;
  return float(std::max(0.0, v.height / 2 + c.cos_t * gf * c.f / (c.f - c.sin_t * gf)));
}

std::optional<PointF> remap_point_between_views(const ViewRemap& r, PointF p) {
  const Camera src = camera_of(r.source), dst = camera_of(r.target);
  const auto m = ground_under(r.source, src, p.x, p.y, true);
  if (!m) return std::nullopt;
  const Ground q = view_frame(r.target, dst, *m);
  double x = r.target.width / 2 + q.x, y = r.target.height / 2 + q.y;
  if (dst.tilted) {
    const double d = dst.f - q.y * dst.sin_t;
    if (d <= 0.05 * dst.f || dst.f / d < 0.3) return std::nullopt;
    x = r.target.width / 2 + dst.f * q.x / d;
    y = r.target.height / 2 + dst.f * q.y * dst.cos_t / d;
  }
  if (!(float(y) > r.min_y)) return std::nullopt;
  return PointF{float(x), float(y)};
}

PointF remap_point_between_views_clamped(const SampleView& source, const SampleView& target, PointF p) {
  const Camera src = camera_of(source), dst = camera_of(target);
  const double dx = p.x - source.width / 2, dy = p.y - source.height / 2;
  double gx = dx, gy = dy;
  if (src.tilted) {
    const double l = dy * src.sin_t + src.cos_t * src.f;
    bool far = true;
    if (l > 0) {
      gy = dy * src.f / l;
      const double e = src.f - src.sin_t * gy;
      if (e <= 16 * src.f) gx = dx * e / src.f, far = false;
    }
    if (far) {
      if (src.sin_t <= 0) gy = -source.height / 2, gx = dx;
      else gx = 16 * dx, gy = -15 * src.f / src.sin_t;
    }
  }
  const Ground m{(gx * src.cos_b - gy * src.sin_b) * source.scale + source.centre_x,
                 source.centre_y - (gy * src.cos_b + gx * src.sin_b) * source.scale};
  const Ground q = view_frame(target, dst, m);
  if (dst.tilted) {
    const double d = std::max(dst.f - q.y * dst.sin_t, 0.05 * dst.f);
    return {float(target.width / 2 + dst.f * q.x / d), float(target.height / 2 + dst.f * q.y * dst.cos_t / d)};
  }
  return {float(target.width / 2 + q.x), float(target.height / 2 + q.y)};
}

}  // namespace tolvane::render
