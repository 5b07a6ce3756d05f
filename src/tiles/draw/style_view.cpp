#include "tiles/draw/style_view.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "tiles/source/vector_pictures.hpp"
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
  info.from_web = s.from_web;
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

namespace {

using State = tile_source::OpenedStyle::State;

bool usable_scale(const PaintView& view) {
  return view.metres_per_pixel > 0 && std::isfinite(view.metres_per_pixel);
}

MapBox label_area(const PaintView& view, const LabelRequest& labels) {
  const double m = view.metres_per_pixel;
  return {view.origin_x, view.origin_y - labels.height * m, view.origin_x + labels.width * m, view.origin_y};
}

// Symbol candidates only, nothing painted.
void collect_labels_for(const style::StyleDocument& style, const PaintView& view, const MapBox& area, uint32_t width,
                        uint32_t height, StyleDrawResult& result) {
  PaintRequest req;
  req.width = width;
  req.height = height;
  req.view_box = area;
  req.style = &style;
  req.view = view;
  req.pass = PaintPass::SymbolsOnly;
  req.tiles = cache_tile_lister();
  paint_style_layer(req, result);
}

void take_source(const tile_source::OpenedStyle& opened, const PaintView& view, bool patterns_at_1x,
                 StyleDrawResult& result) {
  result.attributions = opened.attributions;
  result.notice = sprite_notice(*opened.style, view.metres_per_pixel, view.pixel_ratio, patterns_at_1x);
}

}  // namespace

StyleDrawResult draw_style_view(Surface* surface, uint32_t width, uint32_t height,
                                const tile_source::TileSourceSpec& spec, const PaintView& view, float opacity,
                                bool collect_labels, bool use_tile_pictures) {
  StyleDrawResult result;
  auto opened = tile_source::open_vector_style(spec);
  if (opened.state == State::Loading) {
    result.incomplete = true;
    return result;
  }
  if (opened.state == State::Failed) {
    result.notice = opened.error;
    return result;
  }
  take_source(opened, view, false, result);
  const double m = view.metres_per_pixel;
  if (!usable_scale(view) || !(opacity > 0)) return result;
  const MapBox view_box{view.origin_x, view.origin_y - height * m, view.origin_x + width * m, view.origin_y};

  if (surface && use_tile_pictures) {
    if (auto pictures = tile_source::vector_tile_pictures(opened.style, view, view_box, std::nullopt, result.incomplete)) {
      for (const TileEntry& e : *pictures) draw_tile_picture(*surface, e, view, std::min(opacity, 1.0f));
      if (collect_labels) collect_labels_for(*opened.style, view, view_box, width, height, result);
      return result;
    }
  }
  PaintRequest req;
  req.surface = surface;
  req.width = width;
  req.height = height;
  req.view_box = view_box;
  req.style = opened.style.get();
  req.view = view;
  req.pass = collect_labels ? PaintPass::All : PaintPass::NoSymbols;
  if (!surface) req.pass = PaintPass::SymbolsOnly;
  req.tiles = cache_tile_lister();
  paint_style_layer(req, result);
  return result;
}

TilePicturesResult tile_pictures(const tile_source::TileSourceSpec& spec, float opacity, const PaintView& view,
                                 const MapBox& box, const std::optional<MapBox>& outer, const LabelRequest& labels,
                                 bool use_tile_pictures) {
  TilePicturesResult out;
  auto opened = tile_source::open_vector_style(spec);
  if (opened.state == State::Failed) {
    out.draws.emplace();
    out.result.notice = opened.error;
    return out;
  }
  if (opened.state == State::Loading) {
    if (use_tile_pictures) {
      out.draws.emplace();
      out.result.incomplete = true;
    }
    return out;
  }
  take_source(opened, view, false, out.result);
  if (!usable_scale(view) || !(opacity > 0)) {
    out.draws.emplace();
    return out;
  }
  const style::StyleDocument& style = *opened.style;
  if (use_tile_pictures) {
    if (auto pictures = tile_source::vector_tile_pictures(opened.style, view, box, outer, out.result.incomplete)) {
      out.draws.emplace();
      for (auto& e : *pictures)
        out.draws->push_back(TileDraw{std::move(e.tile), e.data_bounds, e.cell_bounds, std::min(opacity, 1.0f)});
      if (labels.wanted)
        collect_labels_for(style, view, label_area(view, labels), labels.width, labels.height, out.result);
      return out;
    }
  }
  // A style made only of raster layers hands over its raster tiles.
  const float z = style_zoom(view.metres_per_pixel, view.pixel_ratio);
  std::vector<const style::StyleLayer*> shown;
  for (const auto& layer : style.layers)
    if (layer.visible && layer.minzoom <= z && z < layer.maxzoom) shown.push_back(&layer);
  for (const auto* layer : shown)
    if (layer->kind != style::LayerKind::Raster) return out;
  if (opacity < 0.999f && shown.size() >= 2) return out;
  out.draws.emplace();
  std::map<std::string, std::vector<TileEntry>, std::less<>> listed;
  const auto geo_box = geom::Extent{box[0], box[1], box[2], box[3]};
  std::optional<geom::Extent> geo_outer;
  if (outer) geo_outer = geom::Extent{(*outer)[0], (*outer)[1], (*outer)[2], (*outer)[3]};
  for (const auto* layer : shown) {
    if (!layer->source) continue;
    const style::StyleSource* source = style.source(*layer->source);
    if (!source) continue;
    auto it = listed.find(*layer->source);
    if (it == listed.end())
      it = listed
               .emplace(*layer->source, source_tiles(listing_of(*source), geo_box, geo_outer, view.metres_per_pixel,
                                                     view.pixel_ratio, z, out.result.incomplete))
               .first;
    const float r =
        std::clamp(layer->paint_number("raster-opacity", style::EvalContext::at_zoom(z)).value_or(1.0f), 0.0f, 1.0f);
    for (const TileEntry& e : it->second)
      if (e.tile && std::holds_alternative<Picture>(*e.tile))
        out.draws->push_back(TileDraw{e.tile, e.data_bounds, e.cell_bounds, std::clamp(r * opacity, 0.0f, 1.0f)});
  }
  return out;
}

std::optional<SingleSourcePlan> single_source_plan(const tile_source::TileSourceSpec& spec, const PaintView& view,
                                                   const MapBox& box, const std::optional<MapBox>& outer,
                                                   const LabelRequest& labels) {
  auto opened = tile_source::open_vector_style(spec);
  if (opened.state != State::Ready) return std::nullopt;
  if (!usable_scale(view) || !(view.pixel_ratio > 0) || !std::isfinite(view.pixel_ratio)) return std::nullopt;
  const style::StyleDocument& style = *opened.style;
  const float sz = style_zoom(view.metres_per_pixel, view.pixel_ratio);
  const float l = std::clamp(std::floor(sz), 0.0f, 30.0f);
  const float below = std::nextafter(l + 1.0f, 0.0f);
  const auto at_l = style::EvalContext::at_zoom(l), at_below = style::EvalContext::at_zoom(below);
  auto dash_ok = [](const std::optional<std::vector<float>>& d) {
    return !d || (d->size() % 2 ? 2 * d->size() : d->size()) <= 4;
  };
  std::optional<std::string> source_id;
  using K = style::LayerKind;
  for (const auto& layer : style.layers) {
    if (!layer.visible || !(layer.minzoom < l + 1 && l < layer.maxzoom)) continue;
    switch (layer.kind) {
      case K::Raster:
      case K::Hillshade:
      case K::ColorRelief: return std::nullopt;
      case K::Fill:
      case K::FillExtrusion:
        if (layer.has_paint("fill-pattern") || layer.has_paint("fill-extrusion-pattern")) return std::nullopt;
        break;
      case K::Line:
        if (layer.has_paint("line-pattern")) continue;
        break;
      case K::Circle: break;
      default: continue;
    }
    const auto dl = layer.line_dasharray(at_l), db = layer.line_dasharray(at_below);
    if (!dash_ok(dl) || !dash_ok(db)) return std::nullopt;
    if (layer.kind == K::Line) {
      if (dl.has_value() != db.has_value() || (dl && *dl != *db)) return std::nullopt;
      if (layer.line_cap(at_l) != layer.line_cap(at_below) || layer.line_join(at_l) != layer.line_join(at_below))
        return std::nullopt;
    }
    if (!layer.source) return std::nullopt;
    const style::StyleSource* source = style.source(*layer.source);
    if (!source || source->kind != style::SourceKind::Vector) return std::nullopt;
    if (source_id && *source_id != *layer.source) return std::nullopt;
    source_id = *layer.source;
  }
  if (!source_id) return std::nullopt;
  SingleSourcePlan plan;
  plan.style = opened.style;
  plan.zoom = uint8_t(l);
  std::optional<geom::Extent> geo_outer;
  if (outer) geo_outer = geom::Extent{(*outer)[0], (*outer)[1], (*outer)[2], (*outer)[3]};
  plan.tiles = source_tiles(listing_of(*style.source(*source_id)), geom::Extent{box[0], box[1], box[2], box[3]},
                            geo_outer, view.metres_per_pixel, view.pixel_ratio, sz, plan.result.incomplete);
  if (labels.wanted)
    collect_labels_for(style, view, label_area(view, labels), labels.width, labels.height, plan.result);
  take_source(opened, view, true, plan.result);
  return plan;
}

}  // namespace tolvane::tiles::draw
