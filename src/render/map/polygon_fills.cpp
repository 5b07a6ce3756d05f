#include "render/map/polygon_fills.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "render/map/fill_patterns.hpp"
#include "render/map/paint_util.hpp"
#include "render/map/path_building.hpp"
#include "render/map/shaded_fill.hpp"
#include "render/map/shapeburst.hpp"

namespace tolvane::render {

namespace {

bool shaded(const map::FillLayer& f) {
  return std::holds_alternative<map::GradientFill>(f.pattern.v) ||
         std::holds_alternative<map::ShapeburstFill>(f.pattern.v);
}

// One polygon part as the shaded fills see it.
struct PartShape {
  std::optional<Path> path;
  std::optional<RectF> box;
  std::optional<PointF> centroid;
};

PartShape part_shape(const DrawContext& ctx, const data::Polygon& part) {
  PartShape out;
  out.path = polygon_path(ctx, std::span<const data::Polygon>(&part, 1));
  if (part.empty() || part.front().empty()) return out;
  double l = std::numeric_limits<double>::infinity(), t = l, r = -l, b = -l;
  double a2 = 0, cx = 0, cy = 0;
  const data::Ring& ring = part.front();
  std::vector<PointF> pts;
  pts.reserve(ring.size());
  for (const data::Point& p : ring) {
    PointF q = project_point(ctx, p.x, p.y);
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) continue;
    pts.push_back(q);
    l = std::min(l, double(q.x));
    t = std::min(t, double(q.y));
    r = std::max(r, double(q.x));
    b = std::max(b, double(q.y));
  }
  if (pts.empty()) return out;
  out.box = RectF{float(l), float(t), float(r), float(b)};
  for (size_t i = 0; i < pts.size(); ++i) {
    const PointF& p = pts[i];
    const PointF& q = pts[(i + 1) % pts.size()];
    double c = double(p.x) * q.y - double(q.x) * p.y;
    a2 += c;
    cx += (double(p.x) + q.x) * c;
    cy += (double(p.y) + q.y) * c;
  }
  if (a2 != 0 && std::isfinite(a2)) {
    double x = cx / (3 * a2), y = cy / (3 * a2);
    if (std::isfinite(x) && std::isfinite(y)) out.centroid = PointF{float(x), float(y)};
  }
  return out;
}

// The depth of a whole part, from a coarse field of its unclipped outline.
std::optional<float> whole_part_depth(const DrawContext& ctx, const data::Polygon& part, bool ignore_holes) {
  PathBuilder pb;
  size_t rings = ignore_holes ? std::min<size_t>(part.size(), 1) : part.size();
  for (size_t k = 0; k < rings; ++k) {
    bool first = true;
    for (const data::Point& p : part[k]) {
      PointF q = project_point(ctx, p.x, p.y);
      if (!std::isfinite(q.x) || !std::isfinite(q.y)) continue;
      if (first)
        pb.move_to(q.x, q.y);
      else
        pb.line_to(q.x, q.y);
      first = false;
    }
    if (!first) pb.close();
  }
  auto path = pb.finish();
  if (!path) return std::nullopt;
  RectF b = path->bounds();
  double area = double(b.width()) * b.height();
  if (!(area > 0) || !std::isfinite(area)) return std::nullopt;
  float s = float(std::min(1.0, std::sqrt(65'536 / area)));
  float scratch_work = 0;
  RectF padded{b.left - 2 / s, b.top - 2 / s, b.right + 2 / s, b.bottom + 2 / s};
  auto grid = distance_field(*path, padded, s, scratch_work);
  if (!grid) return std::nullopt;
  return grid->deepest();
}

}  // namespace

std::expected<void, std::string> draw_layered_polygon(const DrawContext& ctx, Canvas& canvas,
                                                      const data::MultiPolygon& polygon, const map::Symbol& sym,
                                                      std::span<const map::FillLayer> fills) {
  auto path = polygon_path(ctx, polygon.polygons);
  if (!path) return {};
  std::optional<PointF> origin;
  std::vector<PartShape> parts;  // made on the first shaded layer
  for (const map::FillLayer& f : fills) {
    if (!f.is_visible(sym.fill)) continue;
    map::Rgba c = f.color.value_or(sym.fill);
    if (std::holds_alternative<map::SolidFill>(f.pattern.v)) {
      canvas.fill_path(*path, solid_paint(c), FillRule::EvenOdd, Affine{});
      continue;
    }
    if (shaded(f)) {
      // Every part of a multi-part feature is shaded in its own box.
      if (parts.empty())
        for (const data::Polygon& p : polygon.polygons) parts.push_back(part_shape(ctx, p));
      const GuardRect g = guard_rect(*ctx.view);
      for (size_t k = 0; k < parts.size(); ++k) {
        if (!parts[k].path) continue;
        const data::Polygon& part = polygon.polygons[k];
        ShadedFillContext sctx;
        sctx.deepest = [&ctx, &part](bool ignore_holes) { return whole_part_depth(ctx, part, ignore_holes); };
        sctx.path = &*parts[k].path;
        sctx.work = ctx.shapeburst_work;
        sctx.part_box = parts[k].box;
        sctx.clip = RectF{float(g.min_x), float(g.min_y), float(g.max_x), float(g.max_y)};
        sctx.centroid = parts[k].centroid;
        draw_shaded_fill(canvas, sctx, part, ctx, f, c, ctx.symbol_scale);
      }
      continue;
    }
    // Patterns stay fixed to the map: their origin is map point (0, 0).
    if (!origin) origin = project_point(ctx, 0, 0);
    auto paint = pattern_paint(f.pattern, c, ctx.symbol_scale, origin->x, origin->y);
    if (paint) canvas.fill_path(*path, paint->paint(), FillRule::EvenOdd, Affine{});
  }
  float w = sym.stroke_width * ctx.symbol_scale;
  if (sym.stroke.a > 0 && w > 0) {
    Stroke s;
    s.width = w;
    s.miter_limit = 2;
    s.cap = LineCap::Butt;
    s.join = LineJoin::Round;
    canvas.stroke_path(*path, solid_paint(sym.stroke), s, Affine{});
  }
  return {};
}

}  // namespace tolvane::render
