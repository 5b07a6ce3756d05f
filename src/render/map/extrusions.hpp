// Polygon layers with an extrusion drawn as blocks standing on the map: each
// polygon's outer ring becomes a wall ring raised by its height in pixels,
// with lit walls, a roof and an optional cast shadow. Blocks are painted far
// to near (higher on the screen first), and within a block the walls facing
// away from the viewer before those facing it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "map/layer.hpp"
#include "render/canvas.hpp"
#include "render/map/draw_order_spill.hpp"
#include "render/map/view.hpp"

namespace tolvane::render {

// A layer's extrusion as stored: {"field", "height", "factor", "face_culling",
// "lighting", "shadows"}, every key optional.
struct ExtrusionSettings {
  std::optional<std::string> field;
  double height = 0;  // metres, when a feature has no usable value
  double factor = 1;
  bool face_culling = true;
  bool lighting = true;
  bool shadows = false;
};

std::expected<ExtrusionSettings, std::string> read_extrusion(const map::Extrusion& e);

// The layer's field the heights come from (its name matched ignoring ASCII case).
std::optional<size_t> extrusion_field(const map::Layer& layer, const ExtrusionSettings& e);
// A feature's height in metres before the factor: its field value when that is
// a finite number (integers, floats, trimmed number texts, booleans), else the
// settings' height.
double extrusion_value(const map::Layer& layer, std::optional<size_t> field, size_t feature,
                       const ExtrusionSettings& e);

// One record per drawn feature (geometry present, a polygon, mask entry 1),
// sorted by mean screen y, ascending and stable. Rings are in device pixels.
std::vector<ShapeRecord> build_shape_records(const DrawContext& ctx, const map::Layer& layer,
                                             std::span<const std::optional<data::Geometry>> geoms,
                                             std::span<const uint8_t> mask, const ExtrusionSettings& e,
                                             double pixels_per_metre);

// Paints records in the given order: the shadows pass (only when `shadows`
// is set) and the bodies pass, as asked.
void draw_shape_records(Canvas& canvas, float symbol_scale, const ExtrusionSettings& e,
                        std::span<const ShapeRecord> records, bool shadows_pass, bool bodies_pass);

// The walls' fill colour for a shade factor v: darker below 1, lighter above.
map::Rgba shaded_wall_colour(map::Rgba fill, double v);

}  // namespace tolvane::render
