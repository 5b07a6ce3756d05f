#include "render/map/view_change.hpp"

#include <cmath>
#include <numbers>

#include "render/map/line_labels.hpp"
#include "render/map/reverse_label.hpp"

namespace tolvane::render {

namespace {

constexpr double kDeg = std::numbers::pi / 180;

struct Lens {
  bool pitched = false;
  double f = 0, c = 1, s = 0;
  double cb = 1, sb = 0;
};

Lens lens(const ViewGeometry& v) {
  Lens l;
  if (std::isfinite(v.bearing)) l.cb = std::cos(v.bearing * kDeg), l.sb = std::sin(v.bearing * kDeg);
  l.pitched = std::isfinite(v.pitch) && v.pitch >= 1e-6 && std::isfinite(v.height) && v.height > 0;
  if (l.pitched) {
    const double p = std::min(v.pitch, 85.0) * kDeg;
    l.f = (v.height / 2) / (1.0 / 3);
    l.c = std::cos(p), l.s = std::sin(p);
  }
  return l;
}

// `strict`: refuse points behind or too far from the current camera and
// above the sky line; otherwise clamp the depth and keep every point.
std::optional<PointF> move(const ViewChange& vc, double x, double y, bool strict) {
  const ViewGeometry& a = vc.from;
  const Lens la = lens(a);
  double x0 = x - a.width / 2, y0 = y - a.height / 2, x1 = x0, y1 = y0;
  if (la.pitched) {
    const double den = y0 * la.s + la.c * la.f;
    bool far = true;
    if (den > 0) {
      y1 = y0 * la.f / den;
      const double q = la.f - la.s * y1;
      if (16 * la.f >= q) x1 = x0 * q / la.f, far = false;
    }
    if (far) {
      if (la.s > 0) x1 = 16 * x0, y1 = -15 * la.f / la.s;
      else x1 = x0, y1 = -a.height / 2;
    }
  }
  const double u = x1 * la.cb - y1 * la.sb, v = y1 * la.cb + x1 * la.sb;
  const double mx = a.centre_x + u * a.resolution, my = a.centre_y - v * a.resolution;
  const ViewGeometry& b = vc.to;
  const Lens lb = lens(b);
  const double u2 = (mx - b.centre_x) / b.resolution, v2 = (b.centre_y - my) / b.resolution;
  const double x2 = u2 * lb.cb + v2 * lb.sb, y2 = v2 * lb.cb - u2 * lb.sb;
  double sx = b.width / 2 + x2, sy = b.height / 2 + y2;
  if (lb.pitched) {
    double den = lb.f - lb.s * y2;
    if (strict && !(den > 0.05 * lb.f && lb.f / den >= 0.3)) return std::nullopt;
    den = std::max(den, 0.05 * lb.f);
    sx = b.width / 2 + x2 * lb.f / den;
    sy = b.height / 2 + lb.c * y2 * lb.f / den;
  }
  const PointF out{float(sx), float(sy)};
  if (!std::isfinite(out.x) || !std::isfinite(out.y)) return std::nullopt;
  if (strict && !(out.y > vc.sky_line)) return std::nullopt;
  return out;
}

using Mover = std::function<std::optional<PointF>(PointF)>;

std::optional<float> angle_through(const Mover& m, PointF p, float angle) {
  auto a = m(p);
  auto b = m({p.x + 4 * std::cos(angle), p.y + 4 * std::sin(angle)});
  if (!a || !b) return std::nullopt;
  const float r = std::atan2(b->y - a->y, b->x - a->x);
  if (!std::isfinite(r)) return std::nullopt;
  return r;
}

// Steps 1 to 5 of moving a layout; `strict` movers may refuse points.
bool move_layout_with(const Mover& m, LabelLayout& layout, const LabelItem& item, const TextMeasure& measure,
                      bool strict) {
  const PointF anchor{layout.x, layout.y};
  auto moved = m(anchor);
  if (!moved) return false;
  std::vector<PlacedGlyph> glyphs = layout.glyphs;
  for (PlacedGlyph& g : glyphs) {
    const PointF at{anchor.x + g.dx, anchor.y + g.dy};
    auto p = m(at);
    auto a = angle_through(m, at, g.angle);
    if (strict && (!p || !a)) return false;
    if (p) g.dx = p->x - moved->x, g.dy = p->y - moved->y;
    if (a) g.angle = *a;
  }
  if (layout.angle) {
    const float w = measure.widest_line ? measure.widest_line(item) : 0;
    const std::optional<float> a = [&]() -> std::optional<float> {
      auto p = m({anchor.x - item.justify * w, anchor.y});
      auto q = m({anchor.x - item.justify * w + 4 * std::cos(*layout.angle), anchor.y + 4 * std::sin(*layout.angle)});
      if (!p || !q) return std::nullopt;
      return std::atan2(q->y - p->y, q->x - p->x);
    }();
    if (a) layout.angle = std::isfinite(*a) ? upright_angle(*a) : 0.0f;
  }
  layout.x = moved->x, layout.y = moved->y;
  layout.glyphs = std::move(glyphs);
  double cos_sum = 0;
  for (const PlacedGlyph& g : layout.glyphs) cos_sum += std::cos(g.angle);
  if (!layout.glyphs.empty() && cos_sum < 0) {
    LabelItem tmp = item;
    tmp.glyphs = layout.glyphs;
    reverse_line_label(tmp, measure);
    layout.glyphs = std::move(tmp.glyphs);
  }
  return true;
}

}  // namespace

std::optional<PointF> ViewChange::move_point(float x, float y) const { return move(*this, x, y, true); }

std::optional<float> ViewChange::map_angle(float x, float y, float angle) const {
  return angle_through([this](PointF p) { return move_point(p.x, p.y); }, {x, y}, angle);
}

bool ViewChange::move_layout(LabelLayout& layout, const LabelItem& item, const TextMeasure& measure) const {
  return move_layout_with([this](PointF p) { return move_point(p.x, p.y); }, layout, item, measure, true);
}

void ViewChange::move_label(LabelItem& item, const TextMeasure& measure) const {
  const Mover clamped = [this](PointF p) { return move(*this, p.x, p.y, false); };
  LabelLayout layout{item.glyphs, item.angle, item.x, item.y};
  if (move_layout_with(clamped, layout, item, measure, false)) {
    item.glyphs = std::move(layout.glyphs);
    item.angle = layout.angle;
  }
  if (item.icon && item.icon->angle)
    if (auto a = angle_through(clamped, {item.icon->cx, item.icon->cy}, *item.icon->angle)) item.icon->angle = *a;
}

namespace labels {

bool map_layout_through(LabelLayout& layout, const LabelItem& item, const ScreenMapping& mapping,
                        const TextMeasure& measure) {
  return move_layout_with(mapping, layout, item, measure, true);
}

}  // namespace labels

}  // namespace tolvane::render
