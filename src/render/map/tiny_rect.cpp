#include "render/map/tiny_rect.hpp"

#include <algorithm>
#include <cmath>

#include "render/map/paint_util.hpp"

namespace tolvane::render {

namespace {

struct Box {
  double x0, y0, x1, y1;
};

double quarter(double v) { return std::round(v * 4) / 4; }

double overlap(const Box& b, double px, double py) {
  double w = std::min(b.x1, px + 1) - std::max(b.x0, px);
  double h = std::min(b.y1, py + 1) - std::max(b.y0, py);
  return w > 0 && h > 0 ? w * h : 0;
}

// The fill and the border cover disjoint parts of a pixel, so both are laid
// over the old pixel at once: their coverages add instead of compounding.
void blend(uint8_t* px, map::Rgba fill, double fill_cov, map::Rgba stroke, double stroke_cov) {
  double af = fill.a / 255.0 * std::clamp(fill_cov, 0.0, 1.0);
  double as = stroke.a / 255.0 * std::clamp(stroke_cov, 0.0, 1.0);
  double keep = std::max(0.0, 1 - af - as);
  if (!(af + as > 0)) return;
  const double f[3] = {double(fill.r), double(fill.g), double(fill.b)};
  const double s[3] = {double(stroke.r), double(stroke.g), double(stroke.b)};
  for (int k = 0; k < 3; ++k)
    px[k] = static_cast<uint8_t>(std::clamp(std::round(f[k] * af + s[k] * as + px[k] * keep), 0.0, 255.0));
  px[3] = static_cast<uint8_t>(std::clamp(std::round(255 * (af + as) + px[3] * keep), 0.0, 255.0));
}

}  // namespace

void fill_rect_exact(Canvas& canvas, float x0, float y0, float x1, float y1, float stroke_width, map::Rgba fill,
                     map::Rgba stroke, float coverage) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  Box r{quarter(std::min(x0, x1)), quarter(std::min(y0, y1)), quarter(std::max(x0, x1)), quarter(std::max(y0, y1))};
  double half = std::isfinite(stroke_width) ? std::max(double(stroke_width), 0.0) / 2 : 0.0;
  Box outer{r.x0 - half, r.y0 - half, r.x1 + half, r.y1 + half};
  Box inner{r.x0 + half, r.y0 + half, r.x1 - half, r.y1 - half};
  const double W = canvas.width(), H = canvas.height();
  double cx0 = std::max(std::floor(outer.x0), 0.0), cy0 = std::max(std::floor(outer.y0), 0.0);
  double cx1 = std::min(std::ceil(outer.x1), W), cy1 = std::min(std::ceil(outer.y1), H);
  if (!(cx1 > cx0 && cy1 > cy0)) return;
  canvas.draw_pixels([=](Pixmap& pm) {
    auto bytes = pm.data();
    const size_t stride = size_t(pm.width()) * 4;
    for (double py = cy0; py < cy1; ++py)
      for (double px = cx0; px < cx1; ++px) {
        double in = inner.x1 > inner.x0 && inner.y1 > inner.y0 ? overlap(inner, px, py) : 0.0;
        double out = overlap(outer, px, py);
        uint8_t* p = bytes.data() + size_t(py) * stride + size_t(px) * 4;
        blend(p, fill, in * coverage, stroke, out - in);
      }
  });
  canvas.mark_raster_pending();
}

bool draw_tiny_rect(const DrawContext& ctx, Canvas& canvas, const geom::Extent& box, const data::Geometry& g,
                    const map::Symbol& sym) {
  const auto* mp = std::get_if<data::MultiPolygon>(&g);
  const RenderView& v = *ctx.view;
  if (!mp || canvas.has_recording() || ctx.wireframe || v.bearing != 0 || v.pitch != 0 || v.globe) return false;
  if (sym.fill.a != 255 || sym.stroke.a != 255) return false;
  if (!(std::isfinite(ctx.symbol_scale) && ctx.symbol_scale > 0) || !(std::isfinite(v.resolution) && v.resolution > 0))
    return false;
  if (!(box.max_x >= box.min_x && box.max_y >= box.min_y)) return false;
  double k = v.pixel_ratio / std::max(v.resolution, 1e-12);
  double dw = (box.max_x - box.min_x) * k, dh = (box.max_y - box.min_y) * k;
  if (!std::isfinite(dw) || !std::isfinite(dh) || !(dw > 0.35 && dw <= 2 && dh > 0.35 && dh <= 2)) return false;
  float sw = std::max(sym.stroke_width, 0.0f) * ctx.symbol_scale;
  if (!(sw > 1 && sw <= 2)) return false;
  if (!thread_anti_alias()) return false;
  if (mp->polygons.size() != 1 || mp->polygons[0].size() != 1) return false;
  const data::Line& ring = mp->polygons[0][0];
  if (ring.size() < 4 || !(ring.front() == ring.back())) return false;

  const double w = box.max_x - box.min_x, h = box.max_y - box.min_y, t = std::min(w, h) * 0.15;
  bool left = false, right = false, bottom = false, top = false, on_sides = true;
  double area = 0, edges = 0;
  const double x0 = ring[0].x, y0 = ring[0].y;
  auto inside = [&](const data::Point& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && p.x >= box.min_x && p.x <= box.max_x && p.y >= box.min_y &&
           p.y <= box.max_y;
  };
  for (size_t i = 0; i + 1 < ring.size(); ++i) {
    const data::Point &a = ring[i], &b = ring[i + 1];
    if (!inside(a) || !inside(b)) return false;
    bool same_side = (a.x - box.min_x <= t && b.x - box.min_x <= t) || (box.max_x - a.x <= t && box.max_x - b.x <= t) ||
                     (a.y - box.min_y <= t && b.y - box.min_y <= t) || (box.max_y - a.y <= t && box.max_y - b.y <= t);
    if (!same_side) return false;
    for (const data::Point* p : {&a, &b}) {
      left |= p->x == box.min_x;
      right |= p->x == box.max_x;
      bottom |= p->y == box.min_y;
      top |= p->y == box.max_y;
      on_sides &= p->x == box.min_x || p->x == box.max_x || p->y == box.min_y || p->y == box.max_y;
    }
    area += (a.x - x0) * (b.y - y0) - (b.x - x0) * (a.y - y0);
    edges += std::fabs(a.x - b.x) + std::fabs(a.y - b.y);
  }
  if (!(left && right && bottom && top)) return false;
  double q = std::fabs(area) / (2 * w * h);
  if (!std::isfinite(q) || q < 0.8 || q > 1 || edges > (w + h) * 2.4) return false;
  if ((dw > 1.5 || dh > 1.5) && !(on_sides && q >= 0.9999999999)) return false;
  PointF a = project_point(ctx, box.min_x, box.min_y), b = project_point(ctx, box.max_x, box.max_y);
  if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) return false;
  fill_rect_exact(canvas, std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y), sw, sym.fill,
                  sym.stroke, static_cast<float>(q));
  return true;
}

}  // namespace tolvane::render
