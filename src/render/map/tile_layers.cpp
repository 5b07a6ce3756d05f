#include "render/map/tile_layers.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "data/text.hpp"
#include "map/map.hpp"
#include "map/tile_layer.hpp"
#include "data/crs/reproject.hpp"
#include "render/map/view_image.hpp"
#include "render/map/warp_layer.hpp"
#include "render/style_surface.hpp"
#include "tiles/draw/failed_tiles.hpp"
#include "tiles/draw/style_view.hpp"
#include "tiles/draw/source_tiles.hpp"
#include "tiles/source/raster_source.hpp"

namespace tolvane::render {
namespace {

// A picture source drawn straight onto the pixels at the layer's opacity.
// `opened` is the one answer the caller chose the drawing by: asking the
// source again could find an archive that finished opening in between and
// turned out to hold vector tiles, and the frame would then be taken as
// complete with nothing drawn.
TileLayerReport draw_onto(Pixmap& px, const map::TileLayer& layer, const tiles::tile_source::OpenedPictures& opened,
                          const FlatTileContext& ctx) {
  TileLayerReport report;
  using State = tiles::tile_source::OpenedPictures::State;
  switch (opened.state) {
    case State::Loading:
      report.pending = true;
      return report;
    case State::Failed:
      report.error = opened.error;
      return report;
    case State::Vector:
      report.pending = true;  // never reached: vector sources go to draw_style_onto
      return report;
    case State::Ready:
      break;
  }
  if (!data::text::trim(opened.attribution).empty()) report.attributions.push_back(opened.attribution);
  const double m = ctx.units_per_pixel;
  geom::Extent box{ctx.left, ctx.top - px.height() * m, ctx.left + px.width() * m, ctx.top};
  bool incomplete = false;
  auto entries = tiles::draw::source_tiles(opened.info, box, std::nullopt, m, ctx.pixel_ratio,
                                           std::numeric_limits<float>::infinity(), incomplete);
  tiles::draw::PixelTarget target{px.data(), px.width(), px.height()};
  tiles::draw::PaintView pv{ctx.left, ctx.top, m, ctx.pixel_ratio};
  for (const auto& e : entries) tiles::draw::blit_tile_picture(target, e, pv, layer.opacity);
  report.pending = incomplete;
  return report;
}

// A vector or style layer painted through its style: straight onto the target
// when it is opaque and unblended (vectors stay vectors on a recording
// canvas), else into a scratch canvas composited at the layer's opacity.
TileLayerReport report_of(tiles::draw::StyleDrawResult drawn) {
  TileLayerReport report;
  for (auto& a : drawn.attributions)
    if (!data::text::trim(a).empty()) report.attributions.push_back(std::move(a));
  report.error = std::move(drawn.notice);
  report.pending = drawn.incomplete;
  report.labels = std::move(drawn.symbols);
  return report;
}

// The tiles a style hands over to blend (its tile pictures, or the raster
// tiles of a style made only of raster layers) laid into the pixels like the
// tiles of a picture source; none when the style is to be painted whole.
std::optional<TileLayerReport> blend_style_tiles(Canvas& target, const map::TileLayer& layer,
                                                 const FlatTileContext& ctx, RasterBlend blend) {
  const uint32_t w = target.width(), h = target.height();
  const float opacity = std::clamp(layer.opacity, 0.0f, 1.0f);
  const double m = ctx.units_per_pixel;
  tiles::draw::PaintView pv{ctx.left, ctx.top, m, ctx.pixel_ratio};
  const tiles::draw::MapBox box{ctx.left, ctx.top - h * m, ctx.left + w * m, ctx.top};
  // Pictures of a vector style would turn a PDF or SVG map's vectors into pixels.
  auto got = tiles::draw::tile_pictures(tile_source_spec(layer), opacity, pv, box, std::nullopt,
                                        tiles::draw::LabelRequest{true, w, h}, !target.has_recording());
  if (!got.draws) return std::nullopt;
  std::optional<Pixmap> scratch;
  if (blend != RasterBlend::SourceOver)
    if (auto p = Pixmap::create(w, h)) scratch.emplace(std::move(*p));
  Pixmap& into = scratch ? *scratch : target.pixmap();
  if (!scratch) target.mark_raster_pending();
  tiles::draw::PixelTarget pixels{into.data(), into.width(), into.height()};
  for (const auto& d : *got.draws) {
    // The picture's scale comes from the zoom of the tile it was made for.
    const double z = std::round(std::log2(tiles::kWorldWidth / (d.data_bounds[2] - d.data_bounds[0])));
    const auto zoom = static_cast<uint8_t>(std::isfinite(z) ? std::clamp(z, 0.0, 30.0) : 0.0);
    tiles::draw::blit_tile_picture(pixels, tiles::draw::TileEntry{d.tile, d.data_bounds, d.cell_bounds, zoom}, pv,
                                   d.opacity);
  }
  if (scratch) target.draw_pixmap(0, 0, *scratch, PixmapPaint{1.0f, blend, FilterQuality::Nearest}, Affine{});
  return report_of(std::move(got.result));
}

TileLayerReport draw_style_onto(Canvas& target, const map::TileLayer& layer, const FlatTileContext& ctx,
                                RasterBlend blend) {
  install_tile_picture_surfaces();
  if (auto blended = blend_style_tiles(target, layer, ctx, blend)) return std::move(*blended);
  const uint32_t w = target.width(), h = target.height();
  const float opacity = std::clamp(layer.opacity, 0.0f, 1.0f);
  std::optional<Canvas> scratch;
  if (opacity < 0.999f || blend != RasterBlend::SourceOver)
    if (auto c = Canvas::create(w, h)) scratch.emplace(std::move(*c));
  Canvas& into = scratch ? *scratch : target;
  CanvasSurface surface(into);
  tiles::draw::PaintView pv{ctx.left, ctx.top, ctx.units_per_pixel, ctx.pixel_ratio};
  // The style declined tile pictures above: paint the whole view.
  auto drawn = tiles::draw::draw_style_view(&surface, w, h, tile_source_spec(layer), pv, opacity, true, false);
  if (scratch) target.draw_pixmap(0, 0, scratch->pixmap(), PixmapPaint{opacity, blend, FilterQuality::Nearest}, Affine{});
  return report_of(std::move(drawn));
}

// Flat views draw upright (turned frames are turned afterwards): the view's
// top-left corner and metres per device pixel.
FlatTileContext flat_context(const RenderView& v) {
  double ratio = std::max(v.pixel_ratio, 0.01);
  FlatTileContext c;
  c.units_per_pixel = v.resolution / ratio;
  c.left = v.center_x - v.width / 2 * v.resolution;
  c.top = v.center_y + v.height / 2 * v.resolution;
  c.pixel_ratio = static_cast<float>(ratio);
  return c;
}

}  // namespace

RasterBlend blend_of_code(uint8_t b) {
  switch (b) {
    case 1: return RasterBlend::Multiply;
    case 2: return RasterBlend::Screen;
    case 3: return RasterBlend::Overlay;
    case 4: return RasterBlend::Darken;
    case 5: return RasterBlend::Lighten;
    case 6: return RasterBlend::Difference;
    default: return RasterBlend::SourceOver;
  }
}

tiles::tile_source::TileSourceSpec tile_source_spec(const map::TileLayer& layer) {
  return tiles::tile_source::spec_of(layer);
}

void merge_tile_outcome(const TileLayerReport& r, const map::TileLayer& layer, TileDrawOutcome& out) {
  out.pending = out.pending || r.pending;
  for (const auto& a : r.attributions)
    if (std::find(out.attributions.begin(), out.attributions.end(), a) == out.attributions.end())
      out.attributions.push_back(a);
  if (r.error) out.messages.push_back(fmt::format("{}: {}", layer.name, *r.error));
  for (const auto& f : r.failed_tiles) out.messages.push_back(fmt::format("{}: {}", layer.name, f));
  append_tile_labels(out.labels, r.labels, layer);
}

void append_tile_labels(std::vector<tiles::draw::SymbolCandidate>& items,
                        std::vector<tiles::draw::SymbolCandidate> labels, const map::TileLayer& layer) {
  // Labels of a translucent layer are as translucent as the layer.
  const float o = layer.opacity;
  const bool fade = std::isfinite(o) && o < 1;
  const float f = std::max(o, 0.0f);
  auto faded = [f](uint8_t alpha) {
    const float v = std::round(float(alpha) * f);  // halves away from zero
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
  };
  for (auto& c : labels) {
    if (fade) {
      c.text_color.a = faded(c.text_color.a);
      if (c.halo) c.halo_color.a = faded(c.halo_color.a);
      if (c.icon) c.icon_opacity *= f;
    }
    items.push_back(std::move(c));
  }
}

namespace {

TileLayerReport draw_layer_pixels(Canvas& target, const map::TileLayer& layer, const FlatTileContext& ctx,
                                  std::optional<Pixmap>& scratch) {
  const uint32_t w = target.width(), h = target.height();
  const auto opened = tiles::tile_source::open_picture_source(tile_source_spec(layer));
  if (opened.state == tiles::tile_source::OpenedPictures::State::Vector)
    return draw_style_onto(target, layer, ctx, blend_of_code(layer.blend));
  if (layer.blend == 0) {
    target.mark_raster_pending();
    return draw_onto(target.pixmap(), layer, opened, ctx);
  }
  if (scratch && scratch->width() == w && scratch->height() == h) {
    scratch->fill_transparent();
  } else {
    auto p = Pixmap::create(w, h);
    if (!p) {
      target.mark_raster_pending();
      return draw_onto(target.pixmap(), layer, opened, ctx);
    }
    scratch.emplace(std::move(*p));
  }
  TileLayerReport r = draw_onto(*scratch, layer, opened, ctx);
  target.draw_pixmap(0, 0, *scratch, PixmapPaint{1.0f, blend_of_code(layer.blend), FilterQuality::Nearest}, Affine{});
  return r;
}

}  // namespace

TileLayerReport draw_tile_layer_into_pixmap(Canvas& target, const map::TileLayer& layer, const FlatTileContext& ctx,
                                            std::optional<Pixmap>& scratch) {
  // Tiles that fail leave gaps; the layer's report says so, once per kind.
  tiles::draw::FailedTiles failed;
  TileLayerReport r;
  {
    tiles::draw::FailedTilesScope scope(&failed);
    r = draw_layer_pixels(target, layer, ctx, scratch);
  }
  r.failed_tiles = failed.notices();
  return r;
}

namespace {

// A layer asked for as one picture of the view; false when it is to be drawn in tiles.
bool draw_as_view_image(Canvas& target, const map::TileLayer& layer, uint16_t code, const RenderView& view,
                        const map::MapProjection* projection, TileDrawOutcome& out) {
  auto request = view_image_request(layer, code);
  if (!request) return false;
  auto drawn = draw_view_image(target, *request, layer, view, projection);
  if (drawn.draw_in_tiles) return false;
  TileLayerReport report;
  if (!data::text::trim(layer.attribution).empty()) report.attributions.push_back(layer.attribution);
  report.pending = drawn.pending;
  merge_tile_outcome(report, layer, out);
  return true;
}

}  // namespace

TileDrawOutcome draw_tile_layer(Canvas& target, const map::Map& m, std::span<const size_t> indices,
                                const RenderView& view, const map::MapProjection* projection, bool whole_view_pictures) {
  TileDrawOutcome out;
  std::vector<const map::TileLayer*> kept;
  for (size_t i = indices.size(); i-- > 0;) {
    if (indices[i] >= m.tiles.size()) continue;
    const map::TileLayer& t = m.tiles[indices[i]];
    if (t.drawn()) kept.push_back(&t);
  }
  if (kept.empty()) return out;
  const bool pictures = whole_view_pictures && view.pitch == 0 && !view.globe;
  if (projection) {
    // Layers the map's own system can be asked for directly are drawn as
    // pictures of the view; the others go through Web Mercator in batches.
    std::optional<uint16_t> code;
    if (pictures && m.projection.kind == map::ProjectionSetting::Kind::Custom)
      if (auto c = data::crs::epsg_code_from_name(m.projection.text); c && *c < 65536) code = uint16_t(*c);
    size_t last_blended = kept.size();
    for (size_t i = 0; i < kept.size(); ++i)
      if (kept[i]->blend != 0) last_blended = i;
    std::vector<const map::TileLayer*> batch;
    for (size_t i = 0; i < kept.size(); ++i) {
      const bool candidate = code && (last_blended == kept.size() || i > last_blended);
      if (candidate && view_image_request(*kept[i], *code)) {
        draw_reprojected_tiles(target, batch, view, projection, out);
        batch.clear();
        if (draw_as_view_image(target, *kept[i], *code, view, projection, out)) continue;
      } else if (auto plan = candidate ? warp_plan(*kept[i], *code) : nullptr) {
        // The service cuts its tiles (or draws its pictures) in the map's own system.
        draw_reprojected_tiles(target, batch, view, projection, out);
        batch.clear();
        auto drawn = draw_warp_layer(target, *plan, *kept[i], view, projection);
        TileLayerReport report;
        if (!data::text::trim(kept[i]->attribution).empty()) report.attributions.push_back(kept[i]->attribution);
        report.pending = drawn.loading;
        report.error = std::move(drawn.error);
        merge_tile_outcome(report, *kept[i], out);
        continue;
      }
      batch.push_back(kept[i]);
    }
    draw_reprojected_tiles(target, batch, view, projection, out);
    return out;
  }
  const FlatTileContext ctx = flat_context(view);
  std::optional<Pixmap> scratch;
  for (const map::TileLayer* t : kept) {
    if (pictures && draw_as_view_image(target, *t, 3857, view, nullptr, out)) continue;
    merge_tile_outcome(draw_tile_layer_into_pixmap(target, *t, ctx, scratch), *t, out);
  }
  return out;
}

}  // namespace tolvane::render
