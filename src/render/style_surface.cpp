#include "render/style_surface.hpp"

#include <cstring>
#include <mutex>

#include "render/path.hpp"
#include "render/pixmap.hpp"
#include "tiles/picture/tile_pictures.hpp"

namespace tolvane::render {

namespace draw = tiles::draw;

namespace {

Paint solid(draw::DrawColor c) {
  Paint p;
  p.shader = SolidShader{ColorF{c.r, c.g, c.b, c.a}};
  return p;
}

std::optional<Path> to_path(const draw::PixelPath& path) {
  PathBuilder b;
  for (const auto& c : path) {
    if (c.points.empty()) continue;
    b.move_to(c.points[0].x, c.points[0].y);
    for (size_t i = 1; i < c.points.size(); ++i) b.line_to(c.points[i].x, c.points[i].y);
    if (c.closed) b.close();
  }
  return b.finish();
}

std::optional<Pixmap> to_pixmap(const tiles::Picture& picture) {
  if (picture.width == 0 || picture.height == 0 || picture.pixels.size() != size_t(picture.width) * picture.height * 4)
    return std::nullopt;
  auto pm = Pixmap::create(picture.width, picture.height);
  if (!pm) return std::nullopt;
  std::memcpy(pm->data().data(), picture.pixels.data(), picture.pixels.size());
  return std::move(*pm);
}

std::optional<Path> circle(float cx, float cy, float r) {
  PathBuilder b;
  b.push_oval(RectF{cx - r, cy - r, cx + r, cy + r});
  return b.finish();
}

FillRule rule_of(draw::PathFill r) { return r == draw::PathFill::EvenOdd ? FillRule::EvenOdd : FillRule::NonZero; }

}  // namespace

void CanvasSurface::fill_rect(float left, float top, float right, float bottom, draw::DrawColor color) {
  canvas_.fill_rect(RectF{left, top, right, bottom}, solid(color), Affine::identity());
}

void CanvasSurface::fill_path(const draw::PixelPath& path, draw::PathFill rule, draw::DrawColor color) {
  if (auto p = to_path(path)) canvas_.fill_path(*p, solid(color), rule_of(rule), Affine::identity());
}

void CanvasSurface::fill_path_pattern(const draw::PixelPath& path, draw::PathFill rule, const draw::PatternFill& pattern) {
  if (!pattern.image) return;
  auto p = to_path(path);
  auto pm = to_pixmap(*pattern.image);
  if (!p || !pm) return;
  Paint paint;
  paint.shader = PatternShader{&*pm, FilterQuality::Bilinear, pattern.opacity,
                               concat(Affine::translate(pattern.offset_x, pattern.offset_y),
                                      Affine::scale(pattern.scale, pattern.scale))};
  canvas_.fill_path(*p, paint, rule_of(rule), Affine::identity());
}

void CanvasSurface::stroke_path(const draw::PixelPath& path, draw::DrawColor color, const draw::StrokeStyle& stroke) {
  auto p = to_path(path);
  if (!p) return;
  Stroke s;
  s.width = stroke.width;
  s.miter_limit = stroke.miter_limit;
  s.cap = stroke.cap == draw::StrokeCap::Round ? LineCap::Round
          : stroke.cap == draw::StrokeCap::Square ? LineCap::Square
                                                  : LineCap::Butt;
  s.join = stroke.join == draw::StrokeJoin::Round ? LineJoin::Round
           : stroke.join == draw::StrokeJoin::Bevel ? LineJoin::Bevel
                                                    : LineJoin::Miter;
  if (!stroke.dashes.empty()) s.dash = StrokeDash{stroke.dashes, stroke.dash_phase};
  canvas_.stroke_path(*p, solid(color), s, Affine::identity());
}

void CanvasSurface::draw_picture(const tiles::Picture& picture, const draw::PicturePlacement& at, float opacity) {
  auto pm = to_pixmap(picture);
  if (!pm) return;
  Paint paint;
  paint.shader = PatternShader{&*pm, at.nearest ? FilterQuality::Nearest : FilterQuality::Bilinear, opacity,
                               concat(Affine::translate(at.x, at.y), Affine::scale(at.scale_x, at.scale_y))};
  canvas_.fill_rect(RectF{at.clip_left, at.clip_top, at.clip_right, at.clip_bottom}, paint, Affine::identity());
}

void CanvasSurface::fill_circle(float cx, float cy, float radius, draw::DrawColor color) {
  if (auto p = circle(cx, cy, radius)) canvas_.fill_path(*p, solid(color), FillRule::NonZero, Affine::identity());
}

void CanvasSurface::stroke_circle(float cx, float cy, float radius, draw::DrawColor color, float width) {
  auto p = circle(cx, cy, radius);
  if (!p) return;
  Stroke s;
  s.width = width;
  canvas_.stroke_path(*p, solid(color), s, Affine::identity());
}

namespace {

// A tile picture painted on a canvas of its own.
class CanvasPictureSurface final : public tiles::picture::PictureSurface {
 public:
  explicit CanvasPictureSurface(Canvas canvas) : canvas_(std::move(canvas)), surface_(canvas_) {}
  uint32_t width() const override { return surface_.width(); }
  uint32_t height() const override { return surface_.height(); }
  void fill_rect(float l, float t, float r, float b, draw::DrawColor c) override { surface_.fill_rect(l, t, r, b, c); }
  void fill_path(const draw::PixelPath& p, draw::PathFill rule, draw::DrawColor c) override {
    surface_.fill_path(p, rule, c);
  }
  void fill_path_pattern(const draw::PixelPath& p, draw::PathFill rule, const draw::PatternFill& f) override {
    surface_.fill_path_pattern(p, rule, f);
  }
  void stroke_path(const draw::PixelPath& p, draw::DrawColor c, const draw::StrokeStyle& s) override {
    surface_.stroke_path(p, c, s);
  }
  void draw_picture(const tiles::Picture& pic, const draw::PicturePlacement& at, float opacity) override {
    surface_.draw_picture(pic, at, opacity);
  }
  void fill_circle(float cx, float cy, float r, draw::DrawColor c) override { surface_.fill_circle(cx, cy, r, c); }
  void stroke_circle(float cx, float cy, float r, draw::DrawColor c, float w) override {
    surface_.stroke_circle(cx, cy, r, c, w);
  }
  tiles::Picture take() override {
    const Pixmap& px = canvas_.pixmap();
    tiles::Picture out;
    out.width = px.width();
    out.height = px.height();
    out.pixels.assign(px.data().begin(), px.data().end());
    return out;
  }

 private:
  Canvas canvas_;
  CanvasSurface surface_;
};

}  // namespace

void install_tile_picture_surfaces() {
  static std::once_flag once;
  std::call_once(once, [] {
    tiles::picture::set_surface_maker([](uint32_t side) -> std::unique_ptr<tiles::picture::PictureSurface> {
      auto canvas = Canvas::create(side, side);
      if (!canvas) return nullptr;
      return std::make_unique<CanvasPictureSurface>(std::move(*canvas));
    });
  });
}

}  // namespace tolvane::render
