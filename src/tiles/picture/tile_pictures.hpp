// Tile pictures of a vector style: the style (all but its symbol layers)
// rendered tile by tile into square RGBA pictures at the view's zoom and
// pixel ratio, kept in one process-wide cache and reused while the view pans
// or redraws. A missing picture is stood in for by a cached one of another
// zoom until it is made. Labels are drawn over the pictures by the caller, so
// they are never cut at tile edges.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tiles/cache/tile_data.hpp"
#include "tiles/draw/painter.hpp"
#include "tiles/draw/tile_math.hpp"
#include "tiles/style/document.hpp"

namespace tolvane::tiles::picture {

inline constexpr uint32_t kMaxPictureTiles = 400;
inline constexpr uint64_t kPictureCacheBytes = 402'653'184;  // 384 MiB

struct TilePicture {
  SharedTile picture;  // a Picture, side x side, premultiplied
  bool provisional = false;
  // Source tiles that couldn't be loaded for it (failure text, tiles), noted
  // again whenever the picture is drawn.
  std::vector<std::pair<std::string, uint64_t>> failures;
};

// One picture to draw: it covers `covers` and is clipped to `clip` (both Web
// Mercator metres); equal for a picture drawn for its own tile.
struct DrawItem {
  SharedTile picture;
  draw::MapBox covers{};
  draw::MapBox clip{};
  uint8_t zoom = 0;  // the tile zoom the picture was made at
};

// The tile code has no pixmap of its own: the renderer supplies surfaces that
// paint into a picture of a given side.
class PictureSurface : public draw::Surface {
 public:
  virtual Picture take() = 0;
};
using SurfaceMaker = std::function<std::unique_ptr<PictureSurface>(uint32_t side)>;
// Without a maker the tiled path does not apply.
void set_surface_maker(SurfaceMaker maker);
bool has_surface_maker();

// What the drawing code sets on its thread around a frame: a deadline, a mode
// (0 keep substitutes where there are some, 1 draw everything but keep
// substitutes for what the deadline cuts off, 2 like no budget but with the
// deadline) and the status raised here (-1 unset, 0 complete, 1 something missing).
struct RenderBudget {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  uint32_t mode = 0;
  int status = -1;
};
class ScopedRenderBudget {
 public:
  explicit ScopedRenderBudget(RenderBudget& budget);
  ~ScopedRenderBudget();
  ScopedRenderBudget(const ScopedRenderBudget&) = delete;
  ScopedRenderBudget& operator=(const ScopedRenderBudget&) = delete;

 private:
  RenderBudget* previous_;
};
RenderBudget* current_budget();

// The pictures covering `view` (min x, min y, max x, max y), or none when the
// tiled path does not apply (too wide a view, too many tiles, nothing a
// picture would show). `provisional` is raised when anything returned was
// drawn while data was missing or stands in for a picture not made yet.
std::optional<std::vector<DrawItem>> tile_pictures(const std::shared_ptr<const style::StyleDocument>& style,
                                                   double metres_per_pixel, float pixel_ratio, const draw::MapBox& view,
                                                   const std::optional<draw::MapBox>& preferred, bool& provisional);

// One tile of the style (symbol layers left out) into a size x size picture,
// painting a rectangle widened by `margin` style pixels so that what reaches
// in from neighbouring tiles is drawn.
std::optional<TilePicture> render_tile(const style::StyleDocument& style, const TileCoord& tile, uint32_t size,
                                       double metres_per_pixel, float pixel_ratio, float margin,
                                       const draw::SpriteOutcome* sprites = nullptr);
// One result per tile, in order, on up to 16 workers.
std::vector<std::optional<TilePicture>> render_tiles(const style::StyleDocument& style,
                                                     const std::vector<TileCoord>& tiles, uint32_t size,
                                                     double metres_per_pixel, float pixel_ratio, float margin,
                                                     const draw::SpriteOutcome* sprites = nullptr);

void clear_cache();

// For tests: entries, bytes and the number of pictures rendered so far.
size_t cached_pictures();
uint64_t cached_bytes();
uint64_t pictures_rendered();

}  // namespace tolvane::tiles::picture
