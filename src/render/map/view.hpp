// The view of one render and the flat projection that every drawing step of
// the map renderer shares. Map units go to logical (CSS) pixels by the view's
// centre, resolution, bearing and pitch; device pixels are those times the
// pixel ratio. A RenderView is passed by reference and never changed.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "geom/extent.hpp"
#include "render/affine.hpp"

namespace tolvane::render {

struct RenderView {
  double width = 0;         // logical pixels
  double height = 0;        // logical pixels
  double pixel_ratio = 1;   // device pixels per logical pixel
  double center_x = 0;      // map units
  double center_y = 0;
  double resolution = 1;    // map units per logical pixel
  double bearing = 0;       // degrees; 90 puts east at the top
  double pitch = 0;         // degrees of tilt, used as at most 85
  uint8_t frame_option = 0;
};

class SpriteCache;

// The per-frame drawing context. Only flat frames are drawn by this renderer;
// globe and tilted frames are refused before a context is made.
struct DrawContext {
  const RenderView* view = nullptr;
  float symbol_scale = 1;   // device pixels per point
  bool wireframe = false;
  bool anti_alias = true;   // off when the map's display type is speed
  geom::Extent view_box;    // the view's box in map units
  SpriteCache* sprites = nullptr;
  float* shapeburst_work = nullptr;  // distance-field pixels of this frame's shapebursts
};

// Logical pixels of a map point in the flat view, perspective included.
std::pair<double, double> project_flat(const RenderView& v, double x, double y);

// Device pixels as f32.
PointF project_point(const DrawContext& ctx, double x, double y);

// Logical pixels; the flat view always answers.
std::optional<std::pair<double, double>> screen_point(const DrawContext& ctx, double x, double y);

// The largest canvas side in device pixels: it bounds raster output, and vector
// output is drawn at a pixel ratio that fits it.
inline constexpr double kMaxCanvasSide = 8192;

// Device size of the view: each side rounded, clamped to 1..kMaxCanvasSide.
std::pair<uint32_t, uint32_t> device_size(const RenderView& v);

// The rectangle, in device pixels, outside which the flat view clips shapes:
// the picture grown by half its larger side plus 64 pixels.
struct GuardRect {
  double min_x, min_y, max_x, max_y;
};
GuardRect guard_rect(const RenderView& v);

}  // namespace tolvane::render
