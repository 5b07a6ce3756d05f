// The frame of the style painter: style zoom, layer walk, per-source tile
// lists, sprites, the tile-to-pixel mapping, cells and clip margins, feature
// selection by bounds and filter, background and raster layers, the symbol
// hand-over and the final cap on candidates.
#include "tiles/draw/painter.hpp"

#include <cmath>
#include <map>
#include <mutex>

#include "tiles/draw/elevation.hpp"
#include "tiles/draw/feature_layers.hpp"
#include "tiles/draw/helpers.hpp"
#include "tiles/draw/symbol_layout.hpp"
#include "tiles/style/sprites.hpp"

namespace tolvane::tiles::draw {

using style::LayerKind;
using style::StyleLayer;

float style_zoom(double mpp, float ratio) {
  double z = std::log2(kWorldWidth / (mpp * double(ratio) * 512.0));
  if (!std::isfinite(z)) return 0;
  return float(std::clamp(z, 0.0, 24.0));
}

namespace {

struct BoundsEntry {
  std::weak_ptr<const TileData> tile;
  std::shared_ptr<const std::vector<FeatureBox>> bounds;
};

struct BoundsCache {
  std::mutex mutex;
  std::map<std::pair<const void*, std::string>, BoundsEntry> entries;
};

BoundsCache& bounds_cache() {
  static BoundsCache* cache = new BoundsCache;
  return *cache;
}

}  // namespace

std::shared_ptr<const std::vector<FeatureBox>> shared_feature_bounds(const SharedTile& tile, const mvt::Layer& layer) {
  auto key = std::make_pair(static_cast<const void*>(tile.get()), layer.name);
  BoundsCache& cache = bounds_cache();
  {
    std::lock_guard lock(cache.mutex);
    auto it = cache.entries.find(key);
    if (it != cache.entries.end()) {
      auto live = it->second.tile.lock();
      if (live && live.get() == tile.get()) return it->second.bounds;
    }
  }
  auto bounds = std::make_shared<const std::vector<FeatureBox>>(feature_bounds(layer.features));
  std::lock_guard lock(cache.mutex);
  if (cache.entries.size() >= 1025)
    std::erase_if(cache.entries, [](const auto& kv) { return kv.second.tile.expired(); });
  cache.entries.insert_or_assign(key, BoundsEntry{tile, bounds});
  return bounds;
}

void clear_feature_bounds() {
  BoundsCache& cache = bounds_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}

namespace {

struct Call {
  const PaintRequest& req;
  StyleDrawResult& result;
  float zoom;
  std::map<std::string, std::vector<TileEntry>, std::less<>> tiles;
  std::map<std::pair<const void*, std::string>, std::shared_ptr<const std::vector<FeatureBox>>> bounds;
  bool sprites_tried = false;
  std::optional<sprite::SpriteSet> sprites;
  std::map<std::pair<std::string, bool>, dem::ElevationGrid> grids;

  const sprite::SpriteSet* sprite_set() {
    if (!sprites_tried) {
      sprites_tried = true;
      if (!req.style->sprites.empty()) {
        const bool dense = req.view.pixel_ratio >= 1.5f;
        SpriteOutcome o = req.sprites ? req.sprites(req.style->sprites, dense) : style::load_sprites(req.style->sprites, dense);
        if (o.load == SpriteLoad::Pending) result.incomplete = true;
        if (o.load == SpriteLoad::Loaded && !o.set.empty()) sprites = std::move(o.set);
      }
    }
    return sprites ? &*sprites : nullptr;
  }

  const std::vector<TileEntry>* source_tiles(const std::string& id) {
    if (auto it = tiles.find(id); it != tiles.end()) return &it->second;
    const style::StyleSource* source = req.style->source(id);
    if (!source) return nullptr;
    std::vector<TileEntry> list;
    if (req.tiles && source->kind != style::SourceKind::Unsupported) {
      TileQuery q;
      q.source = source;
      q.source_id = id;
      q.box = req.view_box;
      if (source->kind == style::SourceKind::RasterDem) {
        double g = 2 * req.view.metres_per_pixel;
        q.box = {q.box[0] - g, q.box[1] - g, q.box[2] + g, q.box[3] + g};
      }
      q.metres_per_pixel = req.view.metres_per_pixel;
      q.pixel_ratio = req.view.pixel_ratio;
      q.zoom = zoom;
      list = req.tiles(q, result.incomplete);
    }
    return &tiles.emplace(id, std::move(list)).first->second;
  }

  const std::vector<FeatureBox>& feature_boxes(const SharedTile& tile, const mvt::Layer& layer) {
    auto key = std::make_pair(static_cast<const void*>(tile.get()), layer.name);
    auto it = bounds.find(key);
    if (it == bounds.end()) it = bounds.emplace(key, shared_feature_bounds(tile, layer)).first;
    return *it->second;
  }
};

float clip_margin(const StyleLayer& layer, float zoom, float ratio) {
  auto ctx = style::EvalContext::at_zoom(zoom);
  float m;
  if (layer.kind == LayerKind::Fill || layer.kind == LayerKind::FillExtrusion) return 2;
  if (layer.kind == LayerKind::Line) {
    float w = std::max(layer.paint_number("line-width", ctx).value_or(1.0f), 0.0f);
    m = w * (layer.line_join(ctx) == style::LineJoin::Miter ? 2.0f : 0.75f);
  } else {
    float r = std::max(layer.paint_number("circle-radius", ctx).value_or(5.0f), 0.0f);
    float sw = std::max(layer.paint_number("circle-stroke-width", ctx).value_or(0.0f), 0.0f);
    m = r + sw;
  }
  m = std::isfinite(m) ? std::clamp(m, 16.0f, 512.0f) : 16.0f;
  return m * ratio;
}

void draw_features(Call& call, const StyleLayer& layer, const std::vector<TileEntry>& entries) {
  const PaintRequest& req = call.req;
  if (layer.has_paint("line-pattern")) return;
  const sprite::SpriteSet* sprites = nullptr;
  if (style::pattern_property(layer)) {
    sprites = call.sprite_set();
    if (!sprites) return;
  }
  if (!layer.source_layer) return;
  const double mpp = req.view.metres_per_pixel;
  const float W = float(req.width), H = float(req.height);
  const float m = clip_margin(layer, call.zoom, req.view.pixel_ratio);
  for (const TileEntry& entry : entries) {
    if (!entry.tile) continue;
    const auto* vt = std::get_if<VectorTile>(entry.tile.get());
    if (!vt) continue;
    const mvt::Layer* ml = mvt::find_layer(vt->tile, *layer.source_layer);
    if (!ml) continue;
    TileFrame f;
    double extent = ml->extent == 0 ? 1.0 : double(ml->extent);
    f.scale = float(((kWorldWidth / std::ldexp(1.0, std::min<int>(entry.data_zoom, 30))) / mpp) / extent);
    f.tx = float((entry.data_bounds[0] - req.view.origin_x) / mpp);
    f.ty = float((req.view.origin_y - entry.data_bounds[3]) / mpp);
    f.cell = {round_pixel((entry.cell_bounds[0] - req.view.origin_x) / mpp),
              round_pixel((req.view.origin_y - entry.cell_bounds[3]) / mpp),
              round_pixel((entry.cell_bounds[2] - req.view.origin_x) / mpp),
              round_pixel((req.view.origin_y - entry.cell_bounds[1]) / mpp)};
    const PixelRect& c = f.cell;
    if (!std::isfinite(c.min_x) || !std::isfinite(c.min_y) || !std::isfinite(c.max_x) || !std::isfinite(c.max_y)) continue;
    if (c.max_x < c.min_x || c.max_y < c.min_y) continue;
    if (double(c.max_x) - c.min_x >= 3.4028234663852886e38 || double(c.max_y) - c.min_y >= 3.4028234663852886e38) continue;
    PixelRect clip{std::max(c.min_x, -m), std::max(c.min_y, -m), std::min(c.max_x, W + m), std::min(c.max_y, H + m)};
    if (!(clip.max_x - clip.min_x > 0) || !(clip.max_y - clip.min_y > 0)) continue;
    f.width = W;
    f.height = H;
    f.pixel_ratio = req.view.pixel_ratio;
    f.view = &req.view;
    const auto& boxes = call.feature_boxes(entry.tile, *ml);
    float ux0 = (clip.min_x - f.tx) / f.scale, ux1 = (clip.max_x - f.tx) / f.scale;
    float uy0 = (clip.min_y - f.ty) / f.scale, uy1 = (clip.max_y - f.ty) / f.scale;
    for (size_t i = 0; i < ml->features.size(); ++i) {
      const FeatureBox& b = boxes[i];
      if (b[0] > ux1 || b[2] < ux0 || b[1] > uy1 || b[3] < uy0) continue;
      const mvt::Feature& feature = ml->features[i];
      auto ctx = style::EvalContext::for_feature(call.zoom, feature);
      if (!layer.matches(ctx)) continue;
      switch (layer.kind) {
        case LayerKind::Fill:
        case LayerKind::FillExtrusion: draw_fill_feature(*req.surface, layer, feature, ctx, f, sprites); break;
        case LayerKind::Line: draw_line_feature(*req.surface, layer, feature, ctx, f); break;
        case LayerKind::Circle: draw_circle_feature(*req.surface, layer, feature, ctx, f); break;
        default: break;
      }
    }
  }
}

// Hillshade and colour relief from the source's elevation grid, built once per source and sampling.
void draw_elevation(Call& call, const StyleLayer& layer, const std::vector<TileEntry>& entries) {
  const PaintRequest& req = call.req;
  const style::StyleSource* source = req.style->source(*layer.source);
  if (!source || source->kind != style::SourceKind::RasterDem || req.width == 0 || req.height == 0) return;
  bool nearest = layer.resampling(call.zoom);
  auto key = std::make_pair(*layer.source, nearest);
  auto it = call.grids.find(key);
  if (it == call.grids.end())
    it = call.grids.emplace(key, dem::build_grid(entries, source->encoding, req.view, req.width, req.height, nearest)).first;
  Picture picture;
  float opacity = 1;
  if (layer.kind == LayerKind::ColorRelief) {
    auto ramp = layer.color_relief_ramp(call.zoom);
    opacity = layer.color_relief_opacity(call.zoom);
    if (!ramp || !(opacity > 0)) return;
    picture = dem::color_relief_picture(it->second, *ramp);
  } else {
    picture = dem::hillshade_picture(it->second, layer.hillshade(call.zoom));
  }
  if (picture.width == 0) return;
  PicturePlacement at;
  at.nearest = true;
  at.clip_right = float(picture.width);
  at.clip_bottom = float(picture.height);
  req.surface->draw_picture(picture, at, opacity);
}

void draw_raster(Call& call, const StyleLayer& layer, const std::vector<TileEntry>& entries) {
  const PaintRequest& req = call.req;
  float opacity = std::clamp(layer.paint_number("raster-opacity", style::EvalContext::at_zoom(call.zoom)).value_or(1.0f),
                             0.0f, 1.0f);
  for (const TileEntry& entry : entries) draw_tile_picture(*req.surface, entry, req.view, opacity);
}

}  // namespace

void draw_tile_picture(Surface& surface, const TileEntry& entry, const PaintView& view, float opacity) {
  if (!entry.tile) return;
  const auto* pic = std::get_if<Picture>(entry.tile.get());
  if (!pic || pic->width == 0 || pic->height == 0) return;
  const double mpp = view.metres_per_pixel;
  PicturePlacement p;
  p.x = float((entry.data_bounds[0] - view.origin_x) / mpp);
  p.y = float((view.origin_y - entry.data_bounds[3]) / mpp);
  p.scale_x = float((entry.data_bounds[2] - entry.data_bounds[0]) / mpp / pic->width);
  p.scale_y = float((entry.data_bounds[3] - entry.data_bounds[1]) / mpp / pic->height);
  p.clip_left = round_pixel((entry.cell_bounds[0] - view.origin_x) / mpp);
  p.clip_top = round_pixel((view.origin_y - entry.cell_bounds[3]) / mpp);
  p.clip_right = round_pixel((entry.cell_bounds[2] - view.origin_x) / mpp);
  p.clip_bottom = round_pixel((view.origin_y - entry.cell_bounds[1]) / mpp);
  if (!std::isfinite(p.scale_x) || !std::isfinite(p.scale_y) || !(p.clip_right > p.clip_left) ||
      !(p.clip_bottom > p.clip_top))
    return;
  surface.draw_picture(*pic, p, opacity);
}

void paint_style_layer(const PaintRequest& req, StyleDrawResult& result) {
  if (!req.style) return;
  Call call{req, result, style_zoom(req.view.metres_per_pixel, req.view.pixel_ratio), {}, {}, false, std::nullopt, {}};
  const float z = call.zoom;
  for (size_t index = 0; index < req.style->layers.size(); ++index) {
    const StyleLayer& layer = req.style->layers[index];
    bool symbol = layer.kind == LayerKind::Symbol;
    if (req.pass == PaintPass::NoSymbols && symbol) continue;
    if (req.pass == PaintPass::SymbolsOnly && !symbol) continue;
    if (!layer.visible || !(layer.minzoom <= z && z < layer.maxzoom)) continue;
    if (layer.kind == LayerKind::Background) {
      if (!req.surface) continue;
      auto ctx = style::EvalContext::at_zoom(z);
      auto colour = layer.paint_color("background-color", ctx).value_or(style::Color{0, 0, 0, 255});
      float opacity = std::clamp(layer.paint_number("background-opacity", ctx).value_or(1.0f), 0.0f, 1.0f);
      if (auto c = paint_color(colour, opacity)) req.surface->fill_rect(0, 0, float(req.width), float(req.height), *c);
      continue;
    }
    if (!layer.source) continue;
    if (layer.kind == LayerKind::ColorRelief && !layer.color_relief_ramp(z)) continue;
    if (layer.kind == LayerKind::Unsupported) continue;
    const std::vector<TileEntry>* entries = call.source_tiles(*layer.source);
    if (!entries) continue;
    switch (layer.kind) {
      case LayerKind::Fill:
      case LayerKind::Line:
      case LayerKind::Circle:
      case LayerKind::FillExtrusion:
        if (req.surface) draw_features(call, layer, *entries);
        break;
      case LayerKind::Raster:
        if (req.surface) draw_raster(call, layer, *entries);
        break;
      case LayerKind::Symbol: {
        const sprite::SpriteSet* sprites = layer.has_layout("icon-image") ? call.sprite_set() : nullptr;
        for (const TileEntry& entry : *entries)
          collect_symbols(result.symbols, entry, layer, req.view, z, double(index) * 1'000'000.0, sprites,
                          float(req.width), float(req.height));
        break;
      }
      case LayerKind::Hillshade:
      case LayerKind::ColorRelief:
        if (req.surface) draw_elevation(call, layer, *entries);
        break;
      default: break;
    }
  }
  if (result.symbols.size() > kKeptCandidates) keep_highest(result.symbols, kKeptCandidates);
}

}  // namespace tolvane::tiles::draw
