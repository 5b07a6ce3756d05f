// Fill (flat for fill-extrusion), line and circle features. Polygons are cut
// to their cell as rings and filled even-odd; outlines and lines are cut as
// open lines so the cell edges themselves are never stroked; a point is drawn
// only by the cell that holds it.
#include "tiles/draw/feature_layers.hpp"

#include <cmath>

#include "tiles/draw/painter.hpp"

namespace tolvane::tiles::draw {

using style::EvalContext;
using style::StyleLayer;

namespace {

bool inside(PixelPoint p, const PixelRect& r) {
  return p.x >= r.min_x && p.x <= r.max_x && p.y >= r.min_y && p.y <= r.max_y;
}

bool has_segment(const PixelPath& path) {
  for (const auto& c : path)
    if (c.points.size() >= 2) return true;
  return false;
}

StrokeCap cap_of(style::LineCap c) {
  return c == style::LineCap::Round ? StrokeCap::Round : c == style::LineCap::Square ? StrokeCap::Square : StrokeCap::Butt;
}
StrokeJoin join_of(style::LineJoin j) {
  return j == style::LineJoin::Round ? StrokeJoin::Round : j == style::LineJoin::Bevel ? StrokeJoin::Bevel : StrokeJoin::Miter;
}

PixelRect cut(const PixelRect& cell, float margin, float w, float h) {
  return {std::max(cell.min_x, -margin), std::max(cell.min_y, -margin), std::min(cell.max_x, w + margin),
          std::min(cell.max_y, h + margin)};
}

}  // namespace

std::vector<PixelPoint> clip_ring(std::vector<PixelPoint> ring, const PixelRect& r) {
  // Edges in order: x >= min x, x <= max x, y >= min y, y <= max y.
  for (int edge = 0; edge < 4 && !ring.empty(); ++edge) {
    auto in = [&](PixelPoint p) {
      switch (edge) {
        case 0: return p.x >= r.min_x;
        case 1: return p.x <= r.max_x;
        case 2: return p.y >= r.min_y;
        default: return p.y <= r.max_y;
      }
    };
    auto cross = [&](PixelPoint p, PixelPoint c) {
      float t;
      if (edge < 2) t = ((edge == 0 ? r.min_x : r.max_x) - p.x) / (c.x - p.x);
      else t = ((edge == 2 ? r.min_y : r.max_y) - p.y) / (c.y - p.y);
      t = std::isfinite(t) ? std::clamp(t, 0.0f, 1.0f) : 0.0f;
      return PixelPoint{p.x + t * (c.x - p.x), p.y + t * (c.y - p.y)};
    };
    std::vector<PixelPoint> out;
    out.reserve(ring.size() + 4);
    PixelPoint prev = ring.back();
    for (PixelPoint cur : ring) {
      bool ci = in(cur), pi = in(prev);
      if (ci && !pi) {
        out.push_back(cross(prev, cur));
        out.push_back(cur);
      } else if (ci && pi) {
        out.push_back(cur);
      } else if (pi && !ci) {
        out.push_back(cross(prev, cur));
      }
      prev = cur;
    }
    ring = std::move(out);
  }
  return ring;
}

void draw_fill_feature(Surface& surface, const StyleLayer& layer, const mvt::Feature& feature, const EvalContext& ctx,
                       const TileFrame& f, const sprite::SpriteSet* sprites) {
  if (feature.geom_type != mvt::GeomType::Polygon) return;
  const float opacity = layer.fill_opacity(ctx);
  // The pattern, when the layer has one, replaces the colour; without its image nothing is drawn.
  std::optional<PatternFill> pattern;
  sprite::SharedPicture pattern_image;
  if (style::pattern_property(layer)) {
    EvalContext with_sprites = ctx;
    with_sprites.sprites = sprites;
    auto v = layer.paint_value(layer.has_paint("fill-pattern") ? "fill-pattern" : "fill-extrusion-pattern", with_sprites);
    if (!v || !v->as_string() || !sprites) return;
    auto image = sprite::icon_image(*sprites, *v->as_string(), std::nullopt);
    if (!image || !image->first || image->first->width == 0 || image->first->height == 0) return;
    pattern_image = image->first;
    const PaintView& view = *f.view;
    float k = float(f.pixel_ratio / image->second);
    float px = std::max(k * float(pattern_image->width), 1.0f), py = std::max(k * float(pattern_image->height), 1.0f);
    float ox = std::fmod(float(-view.origin_x / view.metres_per_pixel), px);
    float oy = std::fmod(float(view.origin_y / view.metres_per_pixel), py);
    if (ox < 0) ox += px;
    if (oy < 0) oy += py;
    pattern = PatternFill{pattern_image.get(), opacity, k, ox, oy};
  }

  const PixelRect poly_rect = cut(f.cell, 1, f.width, f.height);
  PixelPath path;
  for (const auto& part : feature.parts) {
    std::vector<PixelPoint> ring;
    ring.reserve(part.size());
    bool all_inside = true;
    for (auto p : part) {
      PixelPoint q = f.map(p);
      all_inside = all_inside && inside(q, poly_rect);
      ring.push_back(q);
    }
    if (!all_inside) ring = clip_ring(std::move(ring), poly_rect);
    Contour c;
    c.closed = true;
    for (auto q : ring)
      if (std::isfinite(q.x) && std::isfinite(q.y)) c.points.push_back(q);
    if (!c.points.empty()) path.push_back(std::move(c));
  }
  if (!has_segment(path)) return;
  if (pattern) {
    surface.fill_path_pattern(path, PathFill::EvenOdd, *pattern);
  } else if (auto colour = paint_color(layer.fill_color(ctx), opacity)) {
    surface.fill_path(path, PathFill::EvenOdd, *colour);
  }

  auto outline = layer.paint_color("fill-outline-color", ctx);
  if (!outline) return;
  auto colour = paint_color(*outline, opacity);
  if (!colour) return;
  const PixelRect line_rect = cut(f.cell, 2, f.width, f.height);
  PixelPath lines;
  for (const auto& part : feature.parts) {
    std::vector<PixelPoint> ring;
    for (auto p : part) ring.push_back(f.map(p));
    if (!ring.empty() && !(ring.front() == ring.back())) ring.push_back(ring.front());
    for (auto& piece : clip_polyline(ring, line_rect)) lines.push_back(Contour{std::move(piece), false});
  }
  if (!has_segment(lines)) return;
  StrokeStyle stroke;
  stroke.width = 0.75f * std::max(f.pixel_ratio, 1.0f);
  surface.stroke_path(lines, *colour, stroke);
}

void draw_line_feature(Surface& surface, const StyleLayer& layer, const mvt::Feature& feature, const EvalContext& ctx,
                       const TileFrame& f) {
  if (feature.geom_type != mvt::GeomType::LineString && feature.geom_type != mvt::GeomType::Polygon) return;
  float w = std::max(layer.paint_number("line-width", ctx).value_or(1.0f), 0.0f) * f.pixel_ratio;
  if (!(w > 0) || !std::isfinite(w)) return;
  auto colour = paint_color(layer.paint_color("line-color", ctx).value_or(style::Color{0, 0, 0, 255}),
                            std::clamp(layer.paint_number("line-opacity", ctx).value_or(1.0f), 0.0f, 1.0f));
  if (!colour) return;
  StrokeStyle stroke;
  stroke.width = std::min(w, 512.0f);
  stroke.cap = cap_of(layer.line_cap(ctx));
  style::LineJoin join = layer.line_join(ctx);
  stroke.join = join_of(join);
  const float g = stroke.width * (join == style::LineJoin::Miter ? 2.0f : 0.75f) + 2;
  const PixelRect line_rect = cut(f.cell, g, f.width, f.height);
  auto dashes = layer.line_dasharray(ctx);

  if (!dashes) {
    PixelPath path;
    for (const auto& part : feature.parts) {
      std::vector<PixelPoint> pts;
      pts.reserve(part.size());
      for (auto p : part) pts.push_back(f.map(p));
      for (auto& piece : clip_polyline(pts, line_rect)) path.push_back(Contour{std::move(piece), false});
    }
    if (has_segment(path)) surface.stroke_path(path, *colour, stroke);
    return;
  }

  stroke.dashes = dash_pattern(*dashes, w);
  float period = 0;
  for (float d : stroke.dashes) period += d;
  period = std::max(period, 0.001f);
  auto stroke_run = [&](std::vector<PixelPoint>& run, float start) {
    if (run.size() >= 2) {
      StrokeStyle s = stroke;
      s.dash_phase = std::fmod(start, period);
      if (s.dash_phase < 0) s.dash_phase += period;
      surface.stroke_path(PixelPath{Contour{std::move(run), false}}, *colour, s);
    }
    run.clear();
  };
  for (const auto& part : feature.parts) {
    std::vector<PixelPoint> pts;
    pts.reserve(part.size());
    for (auto p : part) pts.push_back(f.map(p));
    for (const auto& piece : clip_polyline(pts, f.cell)) {
      float d = 0;
      std::vector<PixelPoint> run;
      float run_start = 0;
      for (size_t i = 0; i + 1 < piece.size(); ++i) {
        PixelPoint p = piece[i], q = piece[i + 1];
        float dx = q.x - p.x, dy = q.y - p.y;
        float t0 = 0, t1 = 1;
        auto side = [&](float pp, float qq) {
          if (pp == 0) return qq >= 0;
          float r = qq / pp;
          if (pp < 0) {
            if (r > t1) return false;
            t0 = std::max(t0, r);
          } else {
            if (r < t0) return false;
            t1 = std::min(t1, r);
          }
          return true;
        };
        bool visible = side(-dx, p.x - line_rect.min_x) && side(dx, line_rect.max_x - p.x) &&
                       side(-dy, p.y - line_rect.min_y) && side(dy, line_rect.max_y - p.y) && t0 <= t1;
        if (!visible) {
          stroke_run(run, run_start);
        } else {
          PixelPoint a{p.x + t0 * dx, p.y + t0 * dy}, b{p.x + t1 * dx, p.y + t1 * dy};
          if (!run.empty() && std::fabs(run.back().x - a.x) <= 0.001f && std::fabs(run.back().y - a.y) <= 0.001f) {
            run.push_back(b);
          } else {
            stroke_run(run, run_start);
            run_start = d + std::hypot(a.x - p.x, a.y - p.y);
            run.push_back(a);
            run.push_back(b);
          }
        }
        float len = std::hypot(dx, dy);
        if (std::isfinite(len)) d += len;
      }
      stroke_run(run, run_start);
    }
  }
}

void draw_circle_feature(Surface& surface, const StyleLayer& layer, const mvt::Feature& feature, const EvalContext& ctx,
                         const TileFrame& f) {
  if (feature.geom_type != mvt::GeomType::Point) return;
  const float P = f.pixel_ratio;
  float r = std::max(layer.paint_number("circle-radius", ctx).value_or(5.0f), 0.0f) * P;
  if (!(r > 0) || !std::isfinite(r)) return;
  float radius = std::min(r, 256.0f);
  float ring = std::min(std::max(layer.paint_number("circle-stroke-width", ctx).value_or(0.0f), 0.0f) * P, 64.0f);
  float opacity = std::clamp(layer.paint_number("circle-opacity", ctx).value_or(1.0f), 0.0f, 1.0f);
  auto disc = paint_color(layer.paint_color("circle-color", ctx).value_or(style::Color{0, 0, 0, 255}), opacity);
  std::optional<DrawColor> ring_colour;
  if (ring > 0)
    if (auto c = layer.paint_color("circle-stroke-color", ctx)) ring_colour = paint_color(*c, opacity);
  for (const auto& part : feature.parts)
    for (auto p : part) {
      PixelPoint q = f.map(p);
      if (!(q.x >= f.cell.min_x && q.x < f.cell.max_x && q.y >= f.cell.min_y && q.y < f.cell.max_y)) continue;
      if (disc) surface.fill_circle(q.x, q.y, radius, *disc);
      if (ring_colour) surface.stroke_circle(q.x, q.y, radius, *ring_colour, ring);
    }
}

}  // namespace tolvane::tiles::draw
