#include "render/map/symbol_drawing.hpp"

#include <cmath>

#include "render/map/line_parts.hpp"
#include "render/map/line_markers.hpp"
#include "render/map/paint_util.hpp"

namespace tolvane::render {

namespace {

Stroke make_stroke(float width, float miter, LineCap cap, LineJoin join) {
  Stroke s;
  s.width = width;
  s.miter_limit = miter;
  s.cap = cap;
  s.join = join;
  return s;
}

LineCap cap_of(map::LineCap c) {
  switch (c) {
    case map::LineCap::Butt: return LineCap::Butt;
    case map::LineCap::Square: return LineCap::Square;
    default: return LineCap::Round;
  }
}

LineJoin join_of(map::LineJoin j) {
  switch (j) {
    case map::LineJoin::Miter: return LineJoin::Miter;
    case map::LineJoin::Bevel: return LineJoin::Bevel;
    default: return LineJoin::Round;
  }
}

bool culled(const Canvas& canvas, PointF p, float r) {
  return p.x < -r || p.y < -r || p.x > static_cast<float>(canvas.width()) + r || p.y > static_cast<float>(canvas.height()) + r;
}

// The sub-paths of a path, each as its own path.
std::vector<Path> split_subpaths(const Path& path) {
  std::vector<Path> out;
  PathBuilder pb;
  size_t pi = 0;
  bool open = false;
  for (Verb v : path.verbs()) {
    switch (v) {
      case Verb::Move:
        if (open)
          if (auto p = pb.finish()) out.push_back(std::move(*p));
        pb = PathBuilder{};
        pb.move_to(path.points()[pi].x, path.points()[pi].y);
        ++pi;
        open = true;
        break;
      case Verb::Line:
        pb.line_to(path.points()[pi].x, path.points()[pi].y);
        ++pi;
        break;
      case Verb::Quad:
        pb.quad_to(path.points()[pi].x, path.points()[pi].y, path.points()[pi + 1].x, path.points()[pi + 1].y);
        pi += 2;
        break;
      case Verb::Cubic:
        pb.cubic_to(path.points()[pi].x, path.points()[pi].y, path.points()[pi + 1].x, path.points()[pi + 1].y,
                    path.points()[pi + 2].x, path.points()[pi + 2].y);
        pi += 3;
        break;
      case Verb::Close:
        pb.close();
        break;
    }
  }
  if (open)
    if (auto p = pb.finish()) out.push_back(std::move(*p));
  return out;
}

// The length of a path along its control polygons.
double control_length(const Path& path) {
  double len = 0;
  PointF start{}, last{};
  size_t pi = 0;
  auto step = [&](PointF p) {
    len += std::hypot(double(p.x) - last.x, double(p.y) - last.y);
    last = p;
  };
  for (Verb v : path.verbs()) {
    switch (v) {
      case Verb::Move:
        start = last = path.points()[pi++];
        break;
      case Verb::Line:
        step(path.points()[pi++]);
        break;
      case Verb::Quad:
        for (int k = 0; k < 2; ++k) step(path.points()[pi++]);
        break;
      case Verb::Cubic:
        for (int k = 0; k < 3; ++k) step(path.points()[pi++]);
        break;
      case Verb::Close:
        step(start);
        break;
    }
  }
  return len;
}

}  // namespace

bool dash_is_drawable(const StrokeDash& dash, const Path& path) {
  double total = 0;
  for (float v : dash.intervals) total += v;
  if (!(total >= 1) || !std::isfinite(total)) return false;
  double pairs = double(dash.intervals.size() / 2) * control_length(path) / total;
  return pairs <= 100000;
}

void stroke_lines(const DrawContext& ctx, Canvas& canvas, std::span<const data::Line> lines, const Paint& paint,
                  float width) {
  PathBuilder pb;
  for (const data::Line& l : lines) {
    SubpathOffsets off;
    add_coords_to_path(ctx, pb, l, false, off);
  }
  auto path = pb.finish();
  if (!path) return;
  canvas.stroke_path(std::move(*path), paint, make_stroke(std::max(width * ctx.symbol_scale, 0.5f), 4, LineCap::Round, LineJoin::Round),
                     Affine{});
}

void fill_and_outline_polygon(const DrawContext& ctx, Canvas& canvas, std::span<const data::Polygon> polygons,
                              const std::optional<Paint>& fill, const std::optional<Outline>& outline) {
  auto path = polygon_path(ctx, polygons);
  if (!path) return;
  const float w = outline ? outline->width * ctx.symbol_scale : 0.0f;
  const bool stroked = outline && w > 0;
  if (fill) {
    if (stroked) {
      canvas.fill_path(*path, *fill, FillRule::EvenOdd, Affine{});
    } else {
      canvas.fill_path(std::move(*path), *fill, FillRule::EvenOdd, Affine{});
    }
  }
  if (stroked) canvas.stroke_path(std::move(*path), outline->paint, make_stroke(w, 2, LineCap::Butt, LineJoin::Round), Affine{});
}

void draw_highlighted_marker(const DrawContext& ctx, Canvas& canvas, double x, double y, const map::Symbol& symbol) {
  PointF p = project_point(ctx, x, y);
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  float r = (std::max(symbol.stroke_width, 0.0f) + std::max(symbol.size, 1.0f) * 0.6f + 4) * ctx.symbol_scale;
  if (culled(canvas, p, r)) return;
  draw_marker(canvas, p.x, p.y, symbol, 1, kSelectionColour, ctx.symbol_scale);
}

void draw_marker_layers(const DrawContext& ctx, Canvas& canvas, double x, double y, const map::Symbol& symbol,
                        std::span<const map::LineStroke> strokes, float angle, std::optional<map::Rgba> halo) {
  PointF p = project_point(ctx, x, y);
  auto layers = marker_layers_of(strokes);
  float extent = marker_extent(symbol, layers);
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  float r = (extent + 4) * ctx.symbol_scale;
  if (culled(canvas, p, r)) return;
  draw_layered_marker(canvas, p.x, p.y, symbol, layers, angle, halo, ctx.symbol_scale);
}

void draw_line_strokes(const DrawContext& ctx, Canvas& canvas, const Path& path, const map::Symbol& symbol,
                       std::span<const map::LineStroke> strokes, const SubpathOffsets& offsets,
                       std::span<const data::Line> lines) {
  std::vector<Path> parts;
  bool phased = !offsets.starts.empty();
  if (phased) {
    parts = split_subpaths(path);
    phased = parts.size() == offsets.starts.size();
  }
  // The feature's lines in canvas pixels, measured once for all marker strokes.
  std::optional<std::vector<line_markers::Measured>> measured;
  for (const map::LineStroke& s : strokes) {
    map::Rgba colour = s.color.value_or(symbol.stroke);
    if (s.markers) {
      if (!measured) {
        measured.emplace();
        std::vector<line_markers::Vec2> dev;
        for (const data::Line& l : lines) {
          dev.clear();
          for (const data::Point& p : l) {
            PointF q = project_point(ctx, p.x, p.y);
            dev.push_back({q.x, q.y});
          }
          if (auto m = line_markers::measure_points(dev)) measured->push_back(std::move(*m));
        }
      }
      line_markers::draw(canvas, *measured, *s.markers, colour, s.width.value_or(symbol.stroke_width), s.offset,
                         ctx.symbol_scale);
      continue;
    }
    float width = std::max(s.width.value_or(symbol.stroke_width), 0.0f) * ctx.symbol_scale;
    if (colour.a == 0 || !(width > 0)) continue;
    Stroke st = make_stroke(width, 4, cap_of(s.cap), join_of(s.join));
    if (s.dash) {
      StrokeDash d;
      for (float v : s.dash->view()) d.intervals.push_back(v * ctx.symbol_scale);
      if (d.intervals.size() % 2) d.intervals.insert(d.intervals.end(), d.intervals.begin(), d.intervals.end());
      if (dash_is_drawable(d, path)) st.dash = d;
    }
    Paint paint = solid_paint(colour);
    if (s.offset != 0) {
      // Offset strokes follow each source line moved sideways in device pixels.
      PathBuilder pb;
      std::vector<PointF> dev;
      for (const data::Line& l : lines) {
        dev.clear();
        for (const data::Point& p : l) dev.push_back(project_point(ctx, p.x, p.y));
        offset_polyline(s.offset * ctx.symbol_scale, dev, pb);
      }
      if (auto op = pb.finish()) canvas.stroke_path(*op, paint, st, Affine{});
      continue;
    }
    if (st.dash && phased) {
      for (size_t i = 0; i < parts.size(); ++i) {
        Stroke one = st;
        one.dash->offset = offsets.starts[i];
        canvas.stroke_path(parts[i], paint, one, Affine{});
      }
    } else {
      canvas.stroke_path(path, paint, st, Affine{});
    }
  }
}

void draw_feature_line_strokes(const DrawContext& ctx, Canvas& canvas, std::span<const data::Line> lines,
                               const map::Symbol& symbol, std::span<const map::LineStroke> strokes) {
  PathBuffers slot;
  draw_line_parts(slot, ctx, canvas, lines, symbol, strokes);
}

std::vector<map::LineStroke> highlight_strokes(std::span<const map::LineStroke> strokes, const map::Symbol& symbol) {
  std::vector<map::LineStroke> out;
  for (const map::LineStroke& s : strokes) {
    bool visible = s.color.value_or(symbol.stroke).a != 0 || (s.markers && s.markers->size > 0);
    if (!visible) continue;
    map::LineStroke h = s;
    h.width = std::max(s.width.value_or(symbol.stroke_width), 0.0f) + 3;
    h.color = kSelectionColour;
    out.push_back(h);
  }
  return out;
}

void draw_selected_feature(const DrawContext& ctx, Canvas& canvas, const data::Geometry& g, const map::Symbol& symbol,
                           std::span<const map::LineStroke> strokes, float angle) {
  auto point = [&](const data::Point& p) {
    if (strokes.empty() && angle == 0)
      draw_highlighted_marker(ctx, canvas, p.x, p.y, symbol);
    else
      draw_marker_layers(ctx, canvas, p.x, p.y, symbol, strokes, angle, kSelectionColour);
  };
  if (const auto* p = std::get_if<data::Point>(&g)) {
    point(*p);
  } else if (const auto* mp = std::get_if<data::MultiPoint>(&g)) {
    for (const auto& q : mp->points) point(q);
  } else if (const auto* ml = std::get_if<data::MultiLineString>(&g)) {
    if (!strokes.empty()) {
      auto hl = highlight_strokes(strokes, symbol);
      draw_feature_line_strokes(ctx, canvas, ml->lines, symbol, hl);
      draw_feature_line_strokes(ctx, canvas, ml->lines, symbol, strokes);
    } else {
      stroke_lines(ctx, canvas, ml->lines, solid_paint(kSelectionColour), symbol.stroke_width + 3);
      stroke_lines(ctx, canvas, ml->lines, solid_paint(symbol.stroke), symbol.stroke_width);
    }
  } else if (const auto* mpoly = std::get_if<data::MultiPolygon>(&g)) {
    fill_and_outline_polygon(ctx, canvas, mpoly->polygons, solid_paint(map::Rgba{0, 229, 255, 40}),
                             Outline{solid_paint(kSelectionColour), 2});
  }
}

}  // namespace tolvane::render
