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

namespace tolvane::map {
struct GlobeCamera;
}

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
  // Set for a globe frame: map points (Web Mercator metres) go onto the
  // sphere through it, and points beyond the horizon have no position.
  const map::GlobeCamera* globe = nullptr;
};

class SpriteCache;

// The per-frame drawing context of a flat, tilted or globe frame.
struct DrawContext {
  const RenderView* view = nullptr;
  float symbol_scale = 1;   // device pixels per point
  bool wireframe = false;
  bool anti_alias = true;   // off when the map's display type is speed
  geom::Extent view_box;    // the view's box in map units
  SpriteCache* sprites = nullptr;
  float* shapeburst_work = nullptr;  // distance-field pixels of this frame's shapebursts
};

// Logical pixels of a map point in the view, perspective included; on the
// globe, NaN for a point beyond the horizon.
std::pair<double, double> project_flat(const RenderView& v, double x, double y);

// True for a flat, untilted view (no globe, no pitch): map boxes stay boxes.
bool is_plain_view(const RenderView& v);

// A pitched view's focal length (three half heights) and the pitch in
// radians; the ground it shows reaches to 16 focal lengths deep.
struct Tilt {
  double f = 0, pitch = 0;
};
std::optional<Tilt> view_tilt(const RenderView& v);

// Device pixels as f32.
PointF project_point(const DrawContext& ctx, double x, double y);

// Logical pixels; nothing on the globe beyond the horizon.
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
