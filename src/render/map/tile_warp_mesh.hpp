// Web tile pictures painted into a view: as one affine patch when the tiles
// are cut in the view's own coordinate system, else warped through a mesh of
// 16 x 16 cells of textured triangles, folded and runaway cells left out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "render/canvas.hpp"

namespace tolvane::data::crs {
class Projection;
}
namespace tolvane::map {
class MapProjection;
}
namespace tolvane::tiles {
struct Picture;
}

namespace tolvane::render {

// A system a service cuts tiles or draws pictures in.
struct TileSystem {
  std::string name;
  uint16_t code = 3857;
  bool north_first = false;
  static TileSystem web_mercator() { return TileSystem{"EPSG:3857", 3857, false}; }
};

struct ProjectedTileSource {
  std::string tmpl;
  TileSystem system;
  std::shared_ptr<const data::crs::Projection> projection;  // none: tiles and view both Web Mercator
  bool differs = false;                                      // the tile system is not the view's
};

std::optional<ProjectedTileSource> projected_tile_source(uint16_t view_code, std::string tmpl, TileSystem system);
std::optional<ProjectedTileSource> projected_tile_source_from_text(uint16_t view_code, std::string_view tmpl,
                                                                   TileSystem system);

// One drawing's view: centre and resolution in map units per logical pixel,
// rotation and tilt in degrees, logical size, pixel ratio.
struct TileCanvasView {
  double centre_x = 0, centre_y = 0, resolution = 1;
  double rotation = 0, tilt = 0;
  double width = 0, height = 0;
  double pixel_ratio = 1;
};

// Turns points of the tile system into canvas positions (device pixels).
struct TilePointFn {
  const ProjectedTileSource* source = nullptr;
  const map::MapProjection* map_projection = nullptr;  // none: the map is drawn in Web Mercator
  TileCanvasView view;
};
std::optional<PointF> tile_point_to_canvas(const TilePointFn& fn, double x, double y);

struct MeshCell {
  PointF p0, p1, p2, p3;  // top left, top right, bottom left, bottom right
  uint32_t column = 0, row = 0;
  float o1 = 0, o2 = 0;   // twice the signed areas of (p0, p1, p2) and (p1, p3, p2)
};

// The cell at (column, row) of a sample grid of n + 1 points a side, in row order.
std::optional<MeshCell> mesh_cell(std::span<const std::optional<PointF>> samples, uint32_t n, uint32_t column,
                                  uint32_t row);

// The picture's source triangle painted onto the target triangle: bilinear,
// edge pixels repeated, no anti-aliasing of the outline.
void draw_textured_triangle(Canvas& canvas, const Pixmap& picture, float opacity, RasterBlend blend,
                            const std::array<PointF, 3>& source, const std::array<PointF, 3>& target);

// What one tile layer's drawing fixes: the source's flag, opacity, blend and point function.
struct TilePainting {
  bool differs = false;
  float opacity = 1;
  RasterBlend blend = RasterBlend::SourceOver;
  TilePointFn point;
};

// A tile picture over its box (x min, y min, x max, y max in the tile system; row 0 at the top).
void paint_tile_picture(Canvas& canvas, const TilePainting& painting, const tiles::Picture& picture,
                        const std::array<double, 4>& box);

}  // namespace tolvane::render
