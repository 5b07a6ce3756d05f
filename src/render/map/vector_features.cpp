#include "render/map/vector_features.hpp"

#include "render/picture/picture_cache.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>

#include <tbb/parallel_for.h>

#include "map/graphics.hpp"
#include "map/source/render_lod.hpp"
#include "render/map/feature_kind_symbol.hpp"
#include "render/map/fill_patterns.hpp"
#include "render/map/line_parts.hpp"
#include "render/map/marker_sprites.hpp"
#include "render/map/markers.hpp"
#include "render/map/paint_util.hpp"
#include "render/map/path_building.hpp"
#include "render/map/pixels.hpp"
#include "render/map/polygon_fills.hpp"
#include "render/map/symbol_drawing.hpp"
#include "render/map/tiny_rect.hpp"
#include "render/picture/picture_cache.hpp"

namespace tolvane::render {

namespace {

using Strokes = std::vector<map::LineStroke>;
const Strokes kNoStrokes;

bool overlaps(const geom::Extent& a, const geom::Extent& b) {
  return a.is_valid() && b.is_valid() && a.min_x <= b.max_x && a.max_x >= b.min_x && a.min_y <= b.max_y &&
         a.max_y >= b.min_y;
}

bool is_point(const data::Geometry& g) {
  return std::holds_alternative<data::Point>(g) || std::holds_alternative<data::MultiPoint>(g);
}

void draw_plain_polygon(const DrawContext& ctx, Canvas& canvas, const data::MultiPolygon& mp, const map::Symbol& sym) {
  if (ctx.wireframe) {
    map::Rgba s = sym.stroke;
    s.a = 255;
    fill_and_outline_polygon(ctx, canvas, mp.polygons, std::nullopt, Outline{solid_paint(s), std::max(sym.stroke_width, 1.0f)});
    return;
  }
  if (sym.fill.a == 0) {
    fill_and_outline_polygon(ctx, canvas, mp.polygons, std::nullopt, Outline{solid_paint(sym.stroke), sym.stroke_width});
    return;
  }
  auto path = polygon_path(ctx, mp.polygons);
  if (!path) return;
  canvas.fill_path(*path, solid_paint(sym.fill), FillRule::EvenOdd, Affine{});
  float w = sym.stroke_width * ctx.symbol_scale;
  if (w > 0) {
    const RectF& b = path->bounds();
    Stroke s;
    s.width = w;
    s.miter_limit = 2;
    s.cap = LineCap::Butt;
    s.join = w <= 2 && std::max(b.width(), b.height()) <= 4 ? LineJoin::Miter : LineJoin::Round;
    canvas.stroke_path(std::move(*path), solid_paint(sym.stroke), s, Affine{});
  }
}

// The level a stroke draws at with stroke levels on: its own when set (a
// stored 0 stands for "not set": its place in the stack), else its position.
uint32_t level_of(const map::LineStroke& s, size_t position) {
  if (s.level > 0) return static_cast<uint32_t>(std::min<int32_t>(s.level, 255));
  return static_cast<uint32_t>(std::min<size_t>(position, 255));
}

struct Deferred {
  map::Symbol symbol;
  const std::vector<data::Line>* lines;
  const Strokes* strokes;
};

void draw_point_feature(const DrawContext& ctx, Canvas& canvas, const data::Point& p, const map::Symbol& sym,
                        const Strokes& strokes, float angle) {
  if (angle == 0 && strokes.empty())
    draw_marker_cached(ctx, canvas, p.x, p.y, sym);
  else
    draw_marker_layers(ctx, canvas, p.x, p.y, sym, strokes, angle, std::nullopt);
}

}  // namespace

bool renderer_has_strokes(const map::Renderer& r) {
  if (const auto* u = std::get_if<map::UniqueRenderer>(&r.v))
    return !u->other_strokes.empty() ||
           std::any_of(u->class_strokes.begin(), u->class_strokes.end(), [](const auto& e) { return !e.second.empty(); });
  if (const auto* g = std::get_if<map::GraduatedRenderer>(&r.v))
    return std::any_of(g->class_strokes.begin(), g->class_strokes.end(), [](const auto& e) { return !e.second.empty(); });
  return false;
}

bool renderer_has_fills(const map::Renderer& r) {
  if (const auto* u = std::get_if<map::UniqueRenderer>(&r.v))
    return !u->other_fills.empty() ||
           std::any_of(u->class_fills.begin(), u->class_fills.end(), [](const auto& e) { return !e.second.empty(); });
  if (const auto* g = std::get_if<map::GraduatedRenderer>(&r.v))
    return std::any_of(g->class_fills.begin(), g->class_fills.end(), [](const auto& e) { return !e.second.empty(); });
  return false;
}

bool draw_sub_pixel_feature(const DrawContext& ctx, Canvas& canvas, const geom::Extent& box, bool polygon,
                            const map::Symbol& sym, map::Rgba dot_colour) {
  const RenderView& v = *ctx.view;
  if (!is_plain_view(v)) return false;  // a map box is no screen box there
  double s = v.pixel_ratio / std::max(v.resolution, 1e-12);
  float w = static_cast<float>(s * (box.max_x - box.min_x));
  float h = static_cast<float>(s * (box.max_y - box.min_y));
  if (!(std::isfinite(w) && std::isfinite(h) && w <= 1.0f && h <= 1.0f)) return false;
  float ss = ctx.symbol_scale;
  float t;
  bool fill_dot = false;
  map::Rgba stroke = sym.stroke;
  if (!polygon) {
    t = std::max(sym.stroke_width * ss, 0.5f);
  } else if (ctx.wireframe) {
    stroke.a = 255;
    t = std::max(sym.stroke_width, 1.0f) * ss;
  } else {
    t = sym.stroke.a > 0 ? std::max(sym.stroke_width, 0.0f) * ss : 0.0f;
    fill_dot = true;
  }
  if (t + w > 2 || t + h > 2) return false;
  PointF c = project_point(ctx, (box.min_x + box.max_x) / 2, (box.min_y + box.max_y) / 2);
  float fill_area = std::max(0.0f, w - t) * std::max(0.0f, h - t);
  float stroke_area = polygon ? (w + t) * (h + t) + (t / 2) * (t / 2) * (std::numbers::pi_v<float> - 4)
                              : t * (t + std::hypot(w, h));
  canvas.draw_pixels([=](Pixmap& pm) {
    PixelTarget px{pm.data(), pm.width(), pm.height()};
    if (fill_dot) splat_dot(px, c.x, c.y, pack(dot_colour), t > 0 ? fill_area : w * h);
    if (t > 0) splat_dot(px, c.x, c.y, pack(stroke), stroke_area - fill_area);
  });
  canvas.mark_raster_pending();
  return true;
}

// A graphics picture fills the device rectangle of its box, decoded once per thread.
void draw_graphics_picture(const LayerDrawContext& lc, Canvas& canvas, const map::Layer& layer, size_t i,
                           const geom::Extent& box) {
  const DrawContext& ctx = lc.view;
  auto a = screen_point(ctx, box.min_x, box.max_y), b = screen_point(ctx, box.max_x, box.min_y);
  if (!a || !b) return;
  const double r = ctx.view->pixel_ratio;
  const float x0 = float(a->first * r), y0 = float(a->second * r), x1 = float(b->first * r), y1 = float(b->second * r);
  const float w = float(canvas.width()), h = float(canvas.height());
  if (!(std::max(x0, x1) >= 0 && std::min(x0, x1) <= w && std::max(y0, y1) >= 0 && std::min(y0, y1) <= h)) return;
  picture::draw_in_rect(canvas, layer, i, x0, y0, x1, y1, lc.direct ? lc.opacity : 1.0f);
}

std::expected<void, std::string> draw_features(const LayerDrawContext& lc, const FeatureWalk& walk, Canvas& target) {
  // The features' coverage is worked out on all cores, their pixels laid in order.
  struct Batch {
    Canvas& canvas;
    bool was;
    ~Batch() { canvas.set_batching(was); }
  } batch{target, target.batching()};
  target.set_batching(true);
  const map::Layer& layer = *walk.layer;
  const map::GeometryList& geoms = *walk.geometries;
  const std::vector<uint8_t>& mask = *walk.mask;
  const map::StyleContext& style = *walk.style;
  const DrawContext& ctx = lc.view;
  const size_t cached = walk.boxes ? walk.boxes->size() : 0;
  const bool recording = target.has_recording();
  const bool fills_used = !layer.graphics && (!layer.fill_layers.empty() || renderer_has_fills(layer.renderer));
  const bool defer_lines =
      layer.stroke_levels && !layer.graphics && (!layer.line_strokes.empty() || renderer_has_strokes(layer.renderer));
  std::vector<Deferred> deferred;
  PathBuffers line_buffers;  // one line path's buffers, reused from feature to feature

  // A measured piece's features are thinned on all cores a block at a time,
  // exactly as the piece would hold them, each with the box of its copy.
  // Stroke levels draw lines after all features, so their blocks are held.
  const map::DetailPiece* measured = walk.measured;
  const size_t count = measured ? measured->count : geoms.size();
  const size_t boxed = measured ? count : cached;
  constexpr size_t kThinBlock = 8192;
  std::deque<map::GeometryList> held;
  map::BoxList block_boxes;
  size_t block_first = 0, block_end = 0;
  auto thin_block = [&](size_t first) {
    const auto& feats = layer.dataset.features();
    block_first = first;
    block_end = std::min({count, feats.size(), first + kThinBlock});
    if (!defer_lines) held.clear();
    auto& block = held.emplace_back(block_end - block_first);
    block_boxes.assign(block_end - block_first, geom::Extent::empty());
    tbb::parallel_for(block_first, block_end, [&](size_t k) {
      auto& g = block[k - block_first];
      g = map::render_lod::piece_geometry(feats[k], measured->level);
      if (g) block_boxes[k - block_first] = data::geometry::bbox(*g);
    });
  };

  for (size_t i = 0; i < count && i < mask.size(); ++i) {
    if (!mask[i]) continue;
    if (measured && i >= block_end) thin_block(i);
    if (measured && i >= block_end) break;  // fewer features than the piece stands for
    const std::optional<data::Geometry>& slot = measured ? held.back()[i - block_first] : geoms[i];
    if (!slot) continue;
    const data::Geometry& g = *slot;
    const geom::Extent box = measured ? block_boxes[i - block_first]
                             : i < cached ? (*walk.boxes)[i]
                                          : data::geometry::bbox(g);
    const bool point = is_point(g);
    if (!overlaps(box, lc.cull)) {
      // A point's marks may reach into the view from outside it.
      if (!point) continue;
      auto [sym, list] = map::symbology::feature_style_with_strokes(style, i);
      if (!list || list->empty()) continue;
      auto layers = marker_layers_of(*list);
      double grow = marker_extent(sym, layers) * ctx.symbol_scale * lc.map_units_per_pixel;
      geom::Extent grown{box.min_x - grow, box.min_y - grow, box.max_x + grow, box.max_y + grow};
      if (!overlaps(grown, ctx.view_box)) continue;
    }
    if (layer.graphics && map::feature_kind_text(layer, i) == "picture") {
      draw_graphics_picture(lc, target, layer, i, box);
      continue;
    }

    const bool polygon = std::holds_alternative<data::MultiPolygon>(g);
    map::Symbol sym;
    const Strokes* list = nullptr;
    const std::vector<map::FillLayer>* fills = nullptr;
    if (polygon && fills_used && !ctx.wireframe) {
      std::tie(sym, list, fills) = map::symbology::feature_style_full(style, i);
    } else {
      std::tie(sym, list) = map::symbology::feature_style_with_strokes(style, i);
    }
    if (!layer.graphics)
      if (auto stray = stray_kind_symbol(sym, layer.dataset.geometry_type, g)) sym = *stray;
    const Strokes& strokes = list ? *list : kNoStrokes;
    const bool layered = fills && !fills->empty();

    // Lines and polygons smaller than a pixel leave dots.
    if (!point && i < boxed && strokes.empty() && !layer.graphics) {
      if (!recording &&
          draw_sub_pixel_feature(ctx, target, box, polygon, sym, layered ? representative_colour(*fills, sym.fill) : sym.fill))
        continue;
      if (walk.direct && !layered && draw_tiny_rect(ctx, target, box, g, sym)) continue;
    }

    const float angle = map::symbology::marker_angle(style, i);
    if (const auto* p = std::get_if<data::Point>(&g)) {
      auto scaled = map::SymbolBy::scaled_marks(style, i, strokes);
      draw_point_feature(ctx, target, *p, sym, scaled ? *scaled : strokes, angle);
    } else if (const auto* mpt = std::get_if<data::MultiPoint>(&g)) {
      auto scaled = map::SymbolBy::scaled_marks(style, i, strokes);
      for (const data::Point& q : mpt->points) draw_point_feature(ctx, target, q, sym, scaled ? *scaled : strokes, angle);
    } else if (const auto* ml = std::get_if<data::MultiLineString>(&g)) {
      if (strokes.empty())
        stroke_lines(ctx, target, ml->lines, solid_paint(sym.stroke), sym.stroke_width);
      else if (defer_lines)
        deferred.push_back({sym, &ml->lines, list});
      else
        draw_line_parts(line_buffers, ctx, target, ml->lines, sym, strokes);
    } else if (const auto* mp = std::get_if<data::MultiPolygon>(&g)) {
      if (layered) {
        if (auto ok = draw_layered_polygon(ctx, target, *mp, sym, *fills); !ok) return ok;
      } else {
        draw_plain_polygon(ctx, target, *mp, sym);
      }
    }
  }

  // Stroke levels: every stroke of a lower level, over all lines, before any higher one.
  if (!deferred.empty()) {
    std::vector<std::pair<uint32_t, size_t>> keys;
    for (size_t d = 0; d < deferred.size(); ++d)
      for (size_t k = 0; k < deferred[d].strokes->size(); ++k) keys.push_back({level_of((*deferred[d].strokes)[k], k), d});
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    Strokes at_level;
    for (auto [level, d] : keys) {
      const Deferred& line = deferred[d];
      at_level.clear();
      for (size_t k = 0; k < line.strokes->size(); ++k)
        if (level_of((*line.strokes)[k], k) == level) at_level.push_back((*line.strokes)[k]);
      draw_line_parts(line_buffers, ctx, target, *line.lines, line.symbol, at_level);
    }
  }
  return {};
}

void draw_selected_features(const LayerDrawContext& lc, const FeatureWalk& walk, std::span<const uint64_t> selection,
                            Canvas& main) {
  const map::Layer& layer = *walk.layer;
  const map::GeometryList& geoms = *walk.geometries;
  const std::vector<uint8_t>& mask = *walk.mask;
  for (uint64_t sel : selection) {
    if (sel >= geoms.size() || sel >= mask.size() || !mask[sel] || !geoms[sel]) continue;
    if (layer.graphics && map::graphics::text_content(layer, sel)) continue;
    auto [sym, list] = map::symbology::feature_style_with_strokes(*walk.style, sel);
    const Strokes& strokes = list ? *list : kNoStrokes;
    const data::Geometry& g = *geoms[sel];
    std::optional<Strokes> scaled;
    if (is_point(g)) scaled = map::SymbolBy::scaled_marks(*walk.style, sel, strokes);
    draw_selected_feature(lc.view, main, g, sym, scaled ? *scaled : strokes, map::symbology::marker_angle(*walk.style, sel));
  }
}

}  // namespace tolvane::render
