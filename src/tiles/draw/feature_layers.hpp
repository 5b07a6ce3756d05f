// One feature of a fill, fill-extrusion, line or circle layer drawn into its
// tile's cell.
#pragma once

#include "tiles/draw/helpers.hpp"
#include "tiles/draw/surface.hpp"
#include "tiles/sprite/sprites.hpp"
#include "tiles/style/document.hpp"

namespace tolvane::tiles::draw {

struct PaintView;

// How one tile's units become pixels: (u, v) at (tx + u·scale, ty + v·scale).
struct TileFrame {
  float scale = 1, tx = 0, ty = 0;
  PixelRect cell;  // whole pixels
  float width = 0, height = 0;
  float pixel_ratio = 1;
  const PaintView* view = nullptr;

  PixelPoint map(mvt::TilePoint p) const { return {tx + p.x * scale, ty + p.y * scale}; }
};

void draw_fill_feature(Surface& surface, const style::StyleLayer& layer, const mvt::Feature& feature,
                       const style::EvalContext& ctx, const TileFrame& frame, const sprite::SpriteSet* sprites);
void draw_line_feature(Surface& surface, const style::StyleLayer& layer, const mvt::Feature& feature,
                       const style::EvalContext& ctx, const TileFrame& frame);
void draw_circle_feature(Surface& surface, const style::StyleLayer& layer, const mvt::Feature& feature,
                         const style::EvalContext& ctx, const TileFrame& frame);

// A ring clipped to a rectangle edge by edge (boundaries inside); empty when it vanishes.
std::vector<PixelPoint> clip_ring(std::vector<PixelPoint> ring, const PixelRect& rect);

}  // namespace tolvane::tiles::draw
