#include "render/map/markers.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include "render/map/glyph_outlines.hpp"
#include "render/map/paint_util.hpp"

namespace tolvane::render {

namespace {

std::mutex g_glyph_mutex;
GlyphOutlineSource g_glyph_source;

bool is_white_space(std::string_view ch) {
  // The Unicode White_Space characters, by their UTF-8 forms.
  static constexpr std::string_view kSpaces[] = {
      "\t", "\n", "\v", "\f", "\r", " ", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
      "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
      "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (std::string_view s : kSpaces)
    if (ch == s) return true;
  return false;
}

std::optional<Path> polygon(std::span<const PointF> pts) {
  PathBuilder pb;
  for (size_t i = 0; i < pts.size(); ++i) {
    if (!std::isfinite(pts[i].x) || !std::isfinite(pts[i].y)) return std::nullopt;
    if (i == 0)
      pb.move_to(pts[i].x, pts[i].y);
    else
      pb.line_to(pts[i].x, pts[i].y);
  }
  pb.close();
  return pb.finish();
}

std::optional<Path> box_path(float x, float y, float h, bool oval) {
  RectF r{x - h, y - h, x + h, y + h};
  constexpr float kMax = std::numeric_limits<float>::max();
  if (!std::isfinite(r.left) || !std::isfinite(r.top) || !std::isfinite(r.right) || !std::isfinite(r.bottom) ||
      r.left > r.right || r.top > r.bottom || !(r.width() < kMax) || !(r.height() < kMax))
    return std::nullopt;
  PathBuilder pb;
  if (oval)
    pb.push_oval(r);
  else
    pb.push_rect(r);
  return pb.finish();
}

Stroke stroke_of(float width, LineCap cap, LineJoin join) {
  Stroke s;
  s.width = width;
  s.miter_limit = 4;
  s.cap = cap;
  s.join = join;
  return s;
}

map::Rgba with_opacity(map::Rgba c, float opacity) {
  float a = std::round(static_cast<float>(c.a) * opacity);
  if (!(a >= 0)) a = 0;
  c.a = static_cast<uint8_t>(std::min(a, 255.0f));
  return c;
}

struct ResolvedLayer {
  float dx, dy;
  bool line_mark;
  map::MarkerShape shape;
  float size;
  map::Rgba fill;
  float rotation;
  bool has_stroke;
  map::Rgba stroke;
  float stroke_width;
  bool rotates;
};

std::vector<ResolvedLayer> resolve(const map::Symbol& sym, std::span<const MarkerLayerSetting> layers) {
  std::vector<ResolvedLayer> out;
  if (layers.empty()) {
    bool st = sym.stroke.a != 0 && sym.stroke_width > 0;
    out.push_back({0, 0, false, sym.marker, std::max(sym.size, 1.0f), sym.fill, 0, st, st ? sym.stroke : map::Rgba{0, 0, 0, 0},
                   st ? sym.stroke_width : 0, true});
    return out;
  }
  for (const MarkerLayerSetting& l : layers) {
    if (l.kind == MarkerLayerSetting::Kind::NotMarker) continue;
    ResolvedLayer r{l.dx, l.dy, l.kind == MarkerLayerSetting::Kind::LineMark, l.shape, std::max(l.size, 0.0f),
                    l.fill.value_or(sym.fill), l.rotation, false, {0, 0, 0, 0}, 0, l.rotates_with_feature};
    float w = std::max(l.stroke_width.value_or(sym.stroke_width), 0.0f);
    if (r.line_mark) {
      r.has_stroke = true;
      r.stroke = r.fill;
      r.stroke_width = w;
    } else if (l.stroke && l.stroke->a != 0 && w > 0) {
      r.has_stroke = true;
      r.stroke = *l.stroke;
      r.stroke_width = w;
    }
    out.push_back(r);
  }
  return out;
}

}  // namespace

void set_glyph_outline_source(GlyphOutlineSource source) {
  std::lock_guard lock(g_glyph_mutex);
  g_glyph_source = std::move(source);
}

std::shared_ptr<const GlyphOutline> glyph_outline(std::string_view font, std::string_view ch) {
  GlyphOutlineSource src;
  {
    std::lock_guard lock(g_glyph_mutex);
    src = g_glyph_source;
  }
  return src ? src(font, ch) : font_glyph_outline(font, ch);
}

std::vector<MarkerLayerSetting> marker_layers_of(std::span<const map::LineStroke> strokes) {
  std::vector<MarkerLayerSetting> out;
  out.reserve(strokes.size());
  for (const map::LineStroke& s : strokes) {
    MarkerLayerSetting m;
    if (!s.markers) {
      m.kind = MarkerLayerSetting::Kind::NotMarker;
    } else {
      m.shape = s.markers->mark;
      m.size = s.markers->size;
      m.rotation = s.markers->angle;
      m.rotates_with_feature = s.markers->rotate;
      m.stroke = s.markers->outline;
      m.stroke_width = s.width;
      m.fill = s.color;
      m.dx = s.offset;
    }
    out.push_back(m);
  }
  return out;
}

std::optional<Path> marker_path(float x, float y, float h, const map::MarkerShape& shape) {
  using K = map::MarkerShape::Kind;
  switch (shape.kind) {
    case K::Circle:
      return box_path(x, y, h, true);
    case K::Square:
      return box_path(x, y, 0.9f * h, false);
    case K::Triangle: {
      PointF p[] = {{x, y - 1.1f * h}, {x + h, y + 0.75f * h}, {x - h, y + 0.75f * h}};
      return polygon(p);
    }
    case K::Diamond: {
      PointF p[] = {{x, y - 1.15f * h}, {x + 0.9f * h, y}, {x, y + 1.15f * h}, {x - 0.9f * h, y}};
      return polygon(p);
    }
    case K::Star: {
      PointF p[10];
      constexpr float kPi = 3.14159265358979f;
      for (int i = 0; i < 10; ++i) {
        float a = static_cast<float>(i) * kPi / 5 + -kPi / 2;
        float r = (i % 2 == 0 ? 1.2f : 0.5f) * h;
        p[i] = {x + r * std::cos(a), y + r * std::sin(a)};
      }
      return polygon(p);
    }
    case K::Char: {
      if (auto g = glyph_outline(shape.glyph.font, shape.glyph.ch)) {
        auto moved = g->path.transform(Affine{2 * h, 0, 0, 2 * h, x, y});
        return moved;
      }
      if (is_white_space(shape.glyph.ch)) return std::nullopt;
      return box_path(x, y, h, true);
    }
  }
  return std::nullopt;
}

void draw_marker(Canvas& canvas, float x, float y, const map::Symbol& symbol, float opacity,
                 std::optional<map::Rgba> halo, float scale) {
  float h = std::max(symbol.size, 1.0f) * scale * 0.5f;
  auto path = marker_path(x, y, h, symbol.marker);
  if (!path) return;
  if (halo) canvas.stroke_path(*path, solid_paint(*halo), stroke_of(3.5f * scale, LineCap::Butt, LineJoin::Round), Affine{});
  canvas.fill_path(*path, solid_paint(with_opacity(symbol.fill, opacity)), FillRule::NonZero, Affine{});
  if (symbol.stroke_width > 0 && symbol.stroke.a != 0)
    canvas.stroke_path(*path, solid_paint(with_opacity(symbol.stroke, opacity)),
                       stroke_of(symbol.stroke_width * scale, LineCap::Butt, LineJoin::Round), Affine{});
}

void draw_layered_marker(Canvas& canvas, float x, float y, const map::Symbol& symbol,
                         std::span<const MarkerLayerSetting> layers, float rotation,
                         std::optional<map::Rgba> halo, float scale) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  auto resolved = resolve(symbol, layers);
  struct Drawn {
    const ResolvedLayer* layer;
    Path path;
    Affine t;
  };
  std::vector<Drawn> drawn;
  for (const ResolvedLayer& l : resolved) {
    float theta = ((l.rotates ? rotation : 0.0f) + l.rotation) * 0.017453292f;
    float c = std::cos(theta), s = std::sin(theta);
    Affine t{c, s, -s, c, x + scale * (l.dx * c - l.dy * s), y + scale * (l.dy * c + l.dx * s)};
    std::optional<Path> path;
    if (l.line_mark) {
      float len = l.size * scale;
      PathBuilder pb;
      pb.move_to(0, -len / 2);
      pb.line_to(0, len / 2);
      path = pb.finish();
    } else {
      path = marker_path(0, 0, std::max(l.size * scale, scale) / 2, l.shape);
    }
    if (path) drawn.push_back({&l, std::move(*path), t});
  }
  if (halo)
    for (const Drawn& d : drawn) {
      float w = 3.5f * scale + (d.layer->line_mark && d.layer->has_stroke ? d.layer->stroke_width * scale : 0.0f);
      canvas.stroke_path(d.path, solid_paint(*halo), stroke_of(w, LineCap::Round, LineJoin::Round), d.t);
    }
  for (const Drawn& d : drawn) {
    const ResolvedLayer& l = *d.layer;
    if (!l.line_mark && l.fill.a != 0) canvas.fill_path(d.path, solid_paint(l.fill), FillRule::NonZero, d.t);
    if (l.has_stroke)
      canvas.stroke_path(d.path, solid_paint(l.stroke),
                         stroke_of(std::max(l.stroke_width * scale, 0.5f), l.line_mark ? LineCap::Butt : LineCap::Round,
                                   LineJoin::Round),
                         d.t);
  }
}

float marker_extent(const map::Symbol& symbol, std::span<const MarkerLayerSetting> layers) {
  float best = 0;
  for (const ResolvedLayer& l : resolve(symbol, layers)) {
    float k = 0.6f;
    if (l.line_mark) {
      k = 0.5f;
    } else if (l.shape.kind == map::MarkerShape::Kind::Char) {
      if (auto g = glyph_outline(l.shape.glyph.font, l.shape.glyph.ch)) k = std::max(g->extent, 0.6f);
    }
    float reach = std::hypot(l.dx, l.dy) + k * l.size + (l.has_stroke ? l.stroke_width : 0.0f);
    if (!std::isnan(reach)) best = std::max(best, reach);
  }
  return best;
}

}  // namespace tolvane::render
