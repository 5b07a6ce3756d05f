#include "render/map/polygon_fills.hpp"

#include <cmath>

#include "render/map/fill_patterns.hpp"
#include "render/map/paint_util.hpp"
#include "render/map/path_building.hpp"

namespace tolvane::render {

std::optional<std::string> unsupported_fill(std::span<const map::FillLayer> fills) {
  for (const map::FillLayer& f : fills) {
    if (std::holds_alternative<map::GradientFill>(f.pattern.v)) return std::string("gradient fills are not drawn yet");
    if (std::holds_alternative<map::ShapeburstFill>(f.pattern.v))
      return std::string("shapeburst fills are not drawn yet");
  }
  return std::nullopt;
}

std::expected<void, std::string> draw_layered_polygon(const DrawContext& ctx, Canvas& canvas,
                                                      const data::MultiPolygon& polygon, const map::Symbol& sym,
                                                      std::span<const map::FillLayer> fills) {
  if (auto e = unsupported_fill(fills)) return std::unexpected(*e);
  auto path = polygon_path(ctx, polygon.polygons);
  if (!path) return {};
  std::optional<PointF> origin;
  for (const map::FillLayer& f : fills) {
    if (!f.is_visible(sym.fill)) continue;
    map::Rgba c = f.color.value_or(sym.fill);
    if (std::holds_alternative<map::SolidFill>(f.pattern.v)) {
      canvas.fill_path(*path, solid_paint(c), FillRule::EvenOdd, Affine{});
      continue;
    }
    // Patterns stay fixed to the map: their origin is map point (0, 0).
    if (!origin) origin = project_point(ctx, 0, 0);
    auto paint = pattern_paint(f.pattern, c, ctx.symbol_scale, origin->x, origin->y);
    if (paint) canvas.fill_path(*path, paint->paint(), FillRule::EvenOdd, Affine{});
  }
  float w = sym.stroke_width * ctx.symbol_scale;
  if (sym.stroke.a > 0 && w > 0) {
    Stroke s;
    s.width = w;
    s.miter_limit = 2;
    s.cap = LineCap::Butt;
    s.join = LineJoin::Round;
    canvas.stroke_path(*path, solid_paint(sym.stroke), s, Affine{});
  }
  return {};
}

}  // namespace tolvane::render
