// Hit tests of styled tile features: each layer's own widths and radii plus a
// pixel tolerance, fills by the even-odd rule over all rings.
#include "tiles/draw/identify.hpp"

#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace tolvane::tiles::draw {

using style::LayerKind;

bool near_polyline(PixelPoint p, float distance, std::span<const mvt::TilePoint> pts, bool closed) {
  if (pts.empty()) return false;
  const float d2 = distance * distance;
  auto seg = [&](mvt::TilePoint a, mvt::TilePoint b) {
    float dx = b.x - a.x, dy = b.y - a.y;
    float len2 = dx * dx + dy * dy;
    float t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0f, 1.0f) : 0.0f;
    float ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return ex * ex + ey * ey <= d2;
  };
  if (pts.size() == 1) return seg(pts[0], pts[0]);
  for (size_t i = 0; i + 1 < pts.size(); ++i)
    if (seg(pts[i], pts[i + 1])) return true;
  return closed && seg(pts.back(), pts.front());
}

namespace {

bool inside_even_odd(PixelPoint p, const std::vector<mvt::Part>& rings) {
  bool in = false;
  for (const auto& ring : rings) {
    size_t n = ring.size();
    for (size_t i = 0, j = n ? n - 1 : 0; i < n; j = i++) {
      auto a = ring[j], b = ring[i];
      if ((b.y > p.y) != (a.y > p.y) && p.x < (a.x - b.x) * (p.y - b.y) / (a.y - b.y) + b.x) in = !in;
    }
  }
  return in;
}

}  // namespace

std::vector<TileFeatureHit> features_at_point(const PointQuery& q) {
  std::vector<TileFeatureHit> hits;
  if (!q.style || !q.tiles || q.limit == 0) return hits;
  const double mpp = q.metres_per_pixel;
  if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(mpp) || !(mpp > 0)) return hits;
  const float t = std::isnan(q.tolerance) ? 0.0f : std::clamp(q.tolerance, 0.0f, 50.0f);
  const MapBox box{q.x - t * mpp, q.y - t * mpp, q.x + t * mpp, q.y + t * mpp};
  double hz = std::log2(kWorldWidth / (512 * mpp));
  const float h = std::isfinite(hz) ? float(std::clamp(hz, 0.0, 24.0)) : 0.0f;
  std::map<std::string, std::vector<TileEntry>, std::less<>> lists;
  std::set<std::tuple<std::string, std::string, size_t, size_t>> seen;
  const auto& layers = q.style->layers;
  for (size_t li = layers.size(); li-- > 0;) {
    const style::StyleLayer& layer = layers[li];
    const auto kind = layer.kind;
    if (kind != LayerKind::Fill && kind != LayerKind::Line && kind != LayerKind::Symbol && kind != LayerKind::Circle &&
        kind != LayerKind::FillExtrusion)
      continue;
    auto zoom_ctx = style::EvalContext::at_zoom(h);
    if (kind == LayerKind::Line && layer.has_paint("line-pattern")) continue;
    if (kind == LayerKind::Symbol && layer.symbol_placement(zoom_ctx) != style::SymbolPlacement::Point) continue;
    if (!layer.visible || !(layer.minzoom <= h && h < layer.maxzoom) || !layer.source || !layer.source_layer) continue;
    const style::StyleSource* source = q.style->source(*layer.source);
    if (!source || source->kind != style::SourceKind::Vector) continue;
    auto it = lists.find(*layer.source);
    if (it == lists.end()) {
      TileQuery tq{source, *layer.source, box, mpp, 1.0f, h};
      bool incomplete = false;
      it = lists.emplace(*layer.source, q.tiles(tq, incomplete)).first;
    }
    const auto& entries = it->second;
    for (size_t ei = entries.size(); ei-- > 0;) {
      const TileEntry& e = entries[ei];
      const auto& c = e.cell_bounds;
      if (c[0] > box[2] || c[2] < box[0] || c[1] > box[3] || c[3] < box[1] || !e.tile) continue;
      const auto* vt = std::get_if<VectorTile>(e.tile.get());
      if (!vt) continue;
      const mvt::Layer* ml = mvt::find_layer(vt->tile, *layer.source_layer);
      if (!ml) continue;
      const double k = (ml->extent == 0 ? 1.0 : double(ml->extent)) / (kWorldWidth / std::ldexp(1.0, std::min<int>(e.data_zoom, 30)));
      const PixelPoint p{float((q.x - e.data_bounds[0]) * k), float((e.data_bounds[3] - q.y) * k)};
      const float px = float(k * mpp);
      for (size_t fi = 0; fi < ml->features.size(); ++fi) {
        const mvt::Feature& f = ml->features[fi];
        auto ctx = style::EvalContext::for_feature(h, f);
        if (!layer.matches(ctx)) continue;
        bool hit = false;
        auto points_within = [&](float r) {
          for (const auto& part : f.parts)
            for (auto pt : part) {
              float dx = pt.x - p.x, dy = pt.y - p.y;
              if (dx * dx + dy * dy <= r * r) return true;
            }
          return false;
        };
        auto rings_within = [&](float r, bool closed) {
          for (const auto& part : f.parts)
            if (near_polyline(p, r, part, closed)) return true;
          return false;
        };
        switch (kind) {
          case LayerKind::Fill:
          case LayerKind::FillExtrusion:
            if (f.geom_type == mvt::GeomType::Polygon) hit = inside_even_odd(p, f.parts) || rings_within(t * px, true);
            break;
          case LayerKind::Line: {
            float w = std::max(layer.paint_number("line-width", ctx).value_or(1.0f), 0.0f);
            if (!(w > 0)) break;
            float r = (w / 2 + t) * px;
            if (f.geom_type == mvt::GeomType::LineString) hit = rings_within(r, false);
            else if (f.geom_type == mvt::GeomType::Polygon) hit = rings_within(r, true);
            break;
          }
          case LayerKind::Symbol:
            if (f.geom_type == mvt::GeomType::Point && (layer.has_layout("icon-image") || layer.text_field(ctx)))
              hit = points_within((6 + t) * px);
            break;
          case LayerKind::Circle: {
            float radius = std::max(layer.paint_number("circle-radius", ctx).value_or(5.0f), 0.0f);
            if (f.geom_type == mvt::GeomType::Point && radius > 0) hit = points_within((radius + t) * px);
            break;
          }
          default: break;
        }
        if (!hit) continue;
        if (!seen.emplace(*layer.source, *layer.source_layer, ei, fi).second) continue;
        hits.push_back(TileFeatureHit{f.id, ml->name, f.properties, f.geom_type});
        if (hits.size() >= q.limit) return hits;
      }
    }
  }
  return hits;
}

}  // namespace tolvane::tiles::draw
