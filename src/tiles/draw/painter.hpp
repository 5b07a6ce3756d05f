// The style painter: one MapLibre style drawn for one view. Layers are walked
// in style order; feature layers are drawn tile by tile, each tile's features
// mapped to pixels and cut to the tile's own cell so neighbouring tiles and
// stand-in tiles of lower zooms join without seams; symbol layers become
// label candidates for the renderer's placement pass.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tiles/cache/tile_data.hpp"
#include "tiles/draw/surface.hpp"
#include "tiles/draw/helpers.hpp"
#include "tiles/draw/symbols.hpp"
#include "tiles/style/document.hpp"

namespace tolvane::tiles::draw {

inline constexpr double kWorldWidth = 40075016.68557849;

// How map coordinates (Web Mercator metres) become pixels.
struct PaintView {
  double origin_x = 0;  // map x of the left pixel edge
  double origin_y = 0;  // map y of the top pixel edge
  double metres_per_pixel = 1;
  float pixel_ratio = 1;
};

enum class PaintPass : uint8_t { All = 0, NoSymbols = 1, SymbolsOnly = 2 };

using MapBox = std::array<double, 4>;  // min x, min y, max x, max y

// One tile cell covering the view. The cell equals the data bounds for a tile
// of the wanted zoom and is a part of them when an ancestor stands in.
struct TileEntry {
  SharedTile tile;  // a decoded vector tile or picture once ready
  MapBox data_bounds{};
  MapBox cell_bounds{};
  uint8_t data_zoom = 0;
};

// What one draw of a style produces besides pixels.
struct StyleDrawResult {
  SymbolCollector symbols;
  std::vector<std::string> attributions;
  std::optional<std::string> notice;
  bool incomplete = false;
};

// Lists the tiles of a source that cover a box, nearest first, setting the
// incomplete flag when a tile is still being fetched.
struct TileQuery {
  const style::StyleSource* source = nullptr;
  std::string_view source_id;
  MapBox box{};
  double metres_per_pixel = 1;
  float pixel_ratio = 1;
  float zoom = 0;
};
using TileLister = std::function<std::vector<TileEntry>(const TileQuery& query, bool& incomplete)>;

// Sprite sheets of a style, loaded on first need in a draw.
enum class SpriteLoad : uint8_t { Loaded, Pending, Nothing };
struct SpriteOutcome {
  SpriteLoad load = SpriteLoad::Nothing;
  sprite::SpriteSet set;
};
using SpriteLoader = std::function<SpriteOutcome(const std::vector<style::SpriteRef>& sprites, bool high_density)>;

struct PaintRequest {
  Surface* surface = nullptr;  // none: only symbol layers do any work
  uint32_t width = 0, height = 0;
  MapBox view_box{};
  const style::StyleDocument* style = nullptr;
  PaintView view;
  PaintPass pass = PaintPass::All;
  TileLister tiles;
  SpriteLoader sprites;  // none: the sheets are fetched through the tile cache
};

// The zoom of 512-pixel tiles at the view's scale, clamped to 0..24 (0 when not finite).
float style_zoom(double metres_per_pixel, float pixel_ratio);

void paint_style_layer(const PaintRequest& request, StyleDrawResult& result);

// A raster tile's picture stretched over its data bounds and cut to its cell.
void draw_tile_picture(Surface& surface, const TileEntry& entry, const PaintView& view, float opacity);

// Per-tile-layer feature boxes, kept process-wide while the tile lives.
std::shared_ptr<const std::vector<FeatureBox>> shared_feature_bounds(const SharedTile& tile, const mvt::Layer& layer);
void clear_feature_bounds();

}  // namespace tolvane::tiles::draw
