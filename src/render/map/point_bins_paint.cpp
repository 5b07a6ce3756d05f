#include "render/map/point_bins_paint.hpp"

#include <algorithm>
#include <cmath>

#include "map/symbology/ramp.hpp"
#include "render/map/paint_util.hpp"

namespace tolvane::render {

void draw_point_bins(const BinTable& table, Canvas& canvas, const DrawContext& ctx, double size, bool hexagons,
                     const map::Symbol& style) {
  if (table.empty()) return;
  uint32_t max_count = 1;
  for (const auto& [k, n] : table) max_count = std::max(max_count, n);
  float o = bin_cell_size(ctx.symbol_scale, size);
  map::Ramp ember(map::BuiltInRamp::Ember);
  map::Rgba edge = style.stroke;
  edge.a = 160;
  Paint edge_paint = solid_paint(edge);
  Stroke stroke;
  stroke.width = 0.8f * ctx.symbol_scale;
  stroke.cap = LineCap::Butt;
  stroke.join = LineJoin::Miter;
  stroke.miter_limit = 4;
  for (const auto& [key, count] : table) {
    map::Rgba c = ember.color_at(bin_ramp_position(count, max_count));
    c.a = 210;
    auto corners = bin_outline(key, o, hexagons);
    PathBuilder pb;
    bool finite = true;
    for (size_t i = 0; i < corners.size(); ++i) {
      finite = finite && std::isfinite(corners[i].x) && std::isfinite(corners[i].y);
      if (i == 0)
        pb.move_to(corners[i].x, corners[i].y);
      else
        pb.line_to(corners[i].x, corners[i].y);
    }
    pb.close();
    auto path = pb.finish();
    if (!finite || !path) continue;
    canvas.fill_path(*path, solid_paint(c), FillRule::NonZero, Affine{});
    canvas.stroke_path(*path, edge_paint, stroke, Affine{});
  }
}

}  // namespace tolvane::render
