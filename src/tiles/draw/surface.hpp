// What the style painter draws through. The tile code sits below the
// renderer, so it declares the few rasteriser operations it needs and the
// renderer implements them over its canvas. Every paint is anti-aliased and
// blends source-over; colours are straight (not premultiplied) floats 0..1.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tiles/cache/tile_data.hpp"

namespace tolvane::tiles::draw {

struct PixelPoint {
  float x = 0, y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

struct Contour {
  std::vector<PixelPoint> points;
  bool closed = false;
};

// Contours in device pixels; a path with no segment is never handed over.
using PixelPath = std::vector<Contour>;

struct DrawColor {
  float r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const DrawColor&, const DrawColor&) = default;
};

enum class PathFill : uint8_t { NonZero, EvenOdd };
enum class StrokeCap : uint8_t { Butt, Round, Square };
enum class StrokeJoin : uint8_t { Miter, Round, Bevel };

struct StrokeStyle {
  float width = 1;
  float miter_limit = 4;
  StrokeCap cap = StrokeCap::Butt;
  StrokeJoin join = StrokeJoin::Miter;
  std::vector<float> dashes;  // empty: solid
  float dash_phase = 0;
};

// A picture repeated in both directions, scaled, with one copy's corner at (offset x, offset y).
struct PatternFill {
  const Picture* image = nullptr;  // premultiplied RGBA
  float opacity = 1;
  float scale = 1;
  float offset_x = 0, offset_y = 0;
};

// A picture drawn at (x, y) scaled by (scale x, scale y), with nearest or
// bilinear sampling, and only inside the clip rectangle.
struct PicturePlacement {
  float x = 0, y = 0, scale_x = 1, scale_y = 1;
  bool nearest = false;
  float clip_left = 0, clip_top = 0, clip_right = 0, clip_bottom = 0;
};

class Surface {
 public:
  virtual ~Surface() = default;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  virtual void fill_rect(float left, float top, float right, float bottom, DrawColor color) = 0;
  virtual void fill_path(const PixelPath& path, PathFill rule, DrawColor color) = 0;
  virtual void fill_path_pattern(const PixelPath& path, PathFill rule, const PatternFill& pattern) = 0;
  virtual void stroke_path(const PixelPath& path, DrawColor color, const StrokeStyle& stroke) = 0;
  virtual void draw_picture(const Picture& picture, const PicturePlacement& placement, float opacity) = 0;
  // A circle path round (cx, cy): filled by the non-zero rule, or stroked centred on its edge (butt caps, miter limit 4).
  virtual void fill_circle(float cx, float cy, float radius, DrawColor color) = 0;
  virtual void stroke_circle(float cx, float cy, float radius, DrawColor color, float width) = 0;
};

}  // namespace tolvane::tiles::draw
