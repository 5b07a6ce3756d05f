// Which tiles of a source cover a part of the map and which can be drawn now:
// tiles nearest the middle first, asked for in the tile cache, with tiles
// already cached standing in for the missing ones (an ancestor clipped to the
// missing cell, or for pictures the ready children). Also the drawing of one
// picture entry into premultiplied RGBA pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geom/extent.hpp"
#include "tiles/cache/tile_data.hpp"
#include "tiles/draw/painter.hpp"
#include "tiles/draw/tile_math.hpp"

namespace tolvane::tiles::draw {

enum class SourceKind : uint8_t { Vector, Raster, RasterDem, Other };

// What the listing reads of a source.
struct TileSourceInfo {
  SourceKind kind = SourceKind::Raster;
  std::vector<std::string> templates;
  uint8_t min_zoom = 0;
  uint8_t max_zoom = 22;
  uint32_t tile_size = 256;  // raster kinds; 0 reads as 1
  TemplateOptions options;   // how a template is filled
  bool from_web = false;     // templates from a document on a public host
};

// The zoom a source's tiles are listed at.
uint8_t source_zoom(const TileSourceInfo& src, double metres_per_pixel, double pixel_ratio, float style_zoom);

// Substitutes first, then the ready tiles in cover order; `incomplete` is set
// (never cleared) when a tile the box needs is still being fetched.
std::vector<TileEntry> source_tiles(const TileSourceInfo& src, const geom::Extent& box,
                                    const std::optional<geom::Extent>& outer, double metres_per_pixel,
                                    double pixel_ratio, float style_zoom, bool& incomplete);

void fallback_tiles(const TileCoord& missing, const TileSourceInfo& src, std::vector<TileEntry>& out);

struct PixelTarget {
  std::span<uint8_t> rgba;  // premultiplied, rows from the top
  uint32_t width = 0, height = 0;
};

// Draws an entry whose data is a picture over its cell straight into pixels:
// copied with integer blending at its own scale (within 1 %), sampled
// bilinearly otherwise; other entries are passed over.
void blit_tile_picture(PixelTarget target, const TileEntry& entry, const PaintView& view, float opacity);

}  // namespace tolvane::tiles::draw
