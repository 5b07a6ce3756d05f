#include "tiles/draw/style_view.hpp"

#include <cmath>

#include "tiles/source/vector_style.hpp"
#include "tiles/style/sprites.hpp"

namespace tolvane::tiles::draw {

TileSourceInfo listing_of(const style::StyleSource& s) {
  TileSourceInfo info;
  switch (s.kind) {
    case style::SourceKind::Vector: info.kind = SourceKind::Vector; break;
    case style::SourceKind::Raster: info.kind = SourceKind::Raster; break;
    case style::SourceKind::RasterDem: info.kind = SourceKind::RasterDem; break;
    case style::SourceKind::Unsupported: info.kind = SourceKind::Other; break;
  }
  info.templates = s.tiles;
  info.min_zoom = s.minzoom;
  info.max_zoom = s.maxzoom;
  info.tile_size = s.tile_size;
  info.options.tile_size = s.tile_size;
  return info;
}

TileLister cache_tile_lister() {
  return [](const TileQuery& q, bool& incomplete) -> std::vector<TileEntry> {
    if (!q.source) return {};
    geom::Extent box{q.box[0], q.box[1], q.box[2], q.box[3]};
    return source_tiles(listing_of(*q.source), box, std::nullopt, q.metres_per_pixel, q.pixel_ratio, q.zoom,
                        incomplete);
  };
}

StyleDrawResult draw_style_view(Surface* surface, uint32_t width, uint32_t height,
                                const tile_source::TileSourceSpec& spec, const PaintView& view, float opacity,
                                bool collect_labels) {
  StyleDrawResult result;
  auto opened = tile_source::open_vector_style(spec);
  using State = tile_source::OpenedStyle::State;
  if (opened.state == State::Loading) {
    result.incomplete = true;
    return result;
  }
  if (opened.state == State::Failed) {
    result.notice = opened.error;
    return result;
  }
  result.attributions = opened.attributions;
  result.notice = sprite_notice(*opened.style, view.metres_per_pixel, view.pixel_ratio, false);
  const double m = view.metres_per_pixel;
  if (!(m > 0) || !std::isfinite(m) || !(opacity > 0)) return result;

  PaintRequest req;
  req.surface = surface;
  req.width = width;
  req.height = height;
  req.view_box = {view.origin_x, view.origin_y - height * m, view.origin_x + width * m, view.origin_y};
  req.style = opened.style.get();
  req.view = view;
  req.pass = collect_labels ? PaintPass::All : PaintPass::NoSymbols;
  if (!surface) req.pass = PaintPass::SymbolsOnly;
  req.tiles = cache_tile_lister();
  paint_style_layer(req, result);
  return result;
}

}  // namespace tolvane::tiles::draw
