// The style painter's drawing surface over a canvas: vector-tile styles are
// painted by the tile code, which knows only the few operations it needs.
#pragma once

#include "render/canvas.hpp"
#include "tiles/draw/surface.hpp"

namespace tolvane::render {

class CanvasSurface final : public tiles::draw::Surface {
 public:
  explicit CanvasSurface(Canvas& canvas) : canvas_(canvas) {}
  uint32_t width() const override { return canvas_.width(); }
  uint32_t height() const override { return canvas_.height(); }
  void fill_rect(float left, float top, float right, float bottom, tiles::draw::DrawColor color) override;
  void fill_path(const tiles::draw::PixelPath& path, tiles::draw::PathFill rule, tiles::draw::DrawColor color) override;
  void fill_path_pattern(const tiles::draw::PixelPath& path, tiles::draw::PathFill rule,
                         const tiles::draw::PatternFill& pattern) override;
  void stroke_path(const tiles::draw::PixelPath& path, tiles::draw::DrawColor color,
                   const tiles::draw::StrokeStyle& stroke) override;
  void draw_picture(const tiles::Picture& picture, const tiles::draw::PicturePlacement& placement, float opacity) override;
  void fill_circle(float cx, float cy, float radius, tiles::draw::DrawColor color) override;
  void stroke_circle(float cx, float cy, float radius, tiles::draw::DrawColor color, float width) override;

 private:
  Canvas& canvas_;
};

// Lets the tile code render style tile pictures through this canvas (once per process).
void install_tile_picture_surfaces();

}  // namespace tolvane::render
