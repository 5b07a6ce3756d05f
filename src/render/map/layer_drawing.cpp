#include "render/map/layer_drawing.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

#include "data/geometry/helpers.hpp"
#include "data/query/evaluate.hpp"
#include "data/text.hpp"
#include "map/antimeridian/split.hpp"
#include "map/projection/map_projection.hpp"
#include "render/map/feature_kind_symbol.hpp"
#include "render/map/label_candidates.hpp"
#include "render/map/marker_sprites.hpp"
#include "render/map/markers.hpp"
#include "render/map/paint_util.hpp"
#include "render/map/path_building.hpp"
#include "render/map/pixels.hpp"
#include "render/map/point_bins.hpp"
#include "render/map/point_bins_paint.hpp"
#include "render/map/symbol_drawing.hpp"
#include "render/text/measure.hpp"

namespace tolvane::render {

namespace {

const char* pattern_name(const map::FillPattern& p) {
  switch (p.v.index()) {
    case 1: return "hatch";
    case 2: return "dots";
    case 3: return "gradient";
    case 4: return "shapeburst";
    default: return "solid";
  }
}

bool overlaps(const geom::Extent& a, const geom::Extent& b) {
  return a.is_valid() && b.is_valid() && a.min_x <= b.max_x && a.max_x >= b.min_x && a.min_y <= b.max_y &&
         a.max_y >= b.min_y;
}

Stroke plain_stroke(float width, float miter, LineCap cap, LineJoin join) {
  Stroke s;
  s.width = width;
  s.miter_limit = miter;
  s.cap = cap;
  s.join = join;
  return s;
}

// Features smaller than a pixel leave dots instead of paths.
bool draw_sub_pixel(const LayerDrawContext& lc, Canvas& canvas, const geom::Extent& box, bool polygon,
                    const map::Symbol& sym) {
  const RenderView& v = *lc.view.view;
  double s = v.pixel_ratio / std::max(v.resolution, 1e-12);
  float w = static_cast<float>(s * (box.max_x - box.min_x));
  float h = static_cast<float>(s * (box.max_y - box.min_y));
  if (!(std::isfinite(w) && std::isfinite(h) && w <= 1.0f && h <= 1.0f)) return false;
  float ss = lc.view.symbol_scale;
  float t;
  bool fill_dot = false;
  map::Rgba stroke = sym.stroke;
  if (!polygon) {
    t = std::max(sym.stroke_width * ss, 0.5f);
  } else if (lc.view.wireframe) {
    stroke.a = 255;
    t = std::max(sym.stroke_width, 1.0f) * ss;
  } else {
    t = sym.stroke.a > 0 ? std::max(sym.stroke_width, 0.0f) * ss : 0.0f;
    fill_dot = true;
  }
  if (t + w > 2 || t + h > 2) return false;
  PointF c = project_point(lc.view, (box.min_x + box.max_x) / 2, (box.min_y + box.max_y) / 2);
  float fill_area = std::max(0.0f, w - t) * std::max(0.0f, h - t);
  float stroke_area = polygon ? (w + t) * (h + t) + (t / 2) * (t / 2) * (std::numbers::pi_v<float> - 4)
                              : t * (t + std::hypot(w, h));
  PixelTarget px{canvas.pixmap().data(), canvas.width(), canvas.height()};
  if (fill_dot) splat_dot(px, c.x, c.y, pack(sym.fill), t > 0 ? fill_area : w * h);
  if (t > 0) splat_dot(px, c.x, c.y, pack(stroke), stroke_area - fill_area);
  return true;
}

void draw_plain_polygon(const LayerDrawContext& lc, Canvas& canvas, const data::MultiPolygon& mp,
                        const map::Symbol& sym) {
  const DrawContext& ctx = lc.view;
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
  if (w > 0 && sym.stroke.a > 0) {
    const RectF& b = path->bounds();
    bool small = w <= 2 && std::max(b.width(), b.height()) <= 4;
    canvas.stroke_path(*path, solid_paint(sym.stroke),
                       plain_stroke(w, 2, LineCap::Butt, small ? LineJoin::Miter : LineJoin::Round), Affine{});
  }
}

void draw_layered_polygon(const LayerDrawContext& lc, Canvas& canvas, const data::MultiPolygon& mp,
                          const map::Symbol& sym, const std::vector<map::FillLayer>& fills) {
  const DrawContext& ctx = lc.view;
  auto path = polygon_path(ctx, mp.polygons);
  if (!path) return;
  for (const auto& f : fills) {
    map::Rgba c = f.color ? *f.color : sym.fill;
    if (c.a == 0) continue;
    canvas.fill_path(*path, solid_paint(c), FillRule::EvenOdd, Affine{});
  }
  float w = sym.stroke_width * ctx.symbol_scale;
  if (sym.stroke.a > 0 && w > 0)
    canvas.stroke_path(*path, solid_paint(sym.stroke), plain_stroke(w, 2, LineCap::Butt, LineJoin::Round), Affine{});
}

// Graphics texts and the label candidates of the layer's label classes.
void collect_labels(const LayerDrawContext& lc, const map::Layer& layer, const map::GeometryList& geoms,
                    const std::vector<uint8_t>& mask, const map::Symbol& /*layer_symbol*/) {
  if (!lc.measure) return;
  const map::Labeling& labeling = layer.labels;
  LabelFrame frame;
  frame.view = lc.label_view ? lc.label_view : &lc.view;
  frame.scale_denominator = lc.scale_denominator;
  frame.view_distance = lc.view_distance;
  frame.order_a = lc.layer_order;
  frame.measure = lc.measure;
  frame.text_context = lc.text_context;
  LabelSource src;
  src.layer = &layer;
  src.labeling = &labeling;
  src.geometries = &geoms;
  if (layer.cache.proj_bounds && layer.cache.proj_bounds->size() == geoms.size()) src.boxes = layer.cache.proj_bounds.get();
  src.mask = mask;
  src.opacity = lc.opacity;
  src.labels_suppressed = lc.labels_suppressed;
  src.point_size = [&](size_t i) { return layer.feature_symbol(i).size; };
  if (lc.fixed_labels) collect_graphics_texts(frame, src, *lc.fixed_labels);
  if (lc.candidates) collect_label_candidates(frame, src, *lc.candidates);
}

}  // namespace

std::expected<AggregationSettings, std::string> read_aggregation(const map::Aggregation& a) {
  auto j = nlohmann::json::parse(a.settings, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return std::unexpected(std::string("point aggregation settings are not readable"));
  AggregationSettings out;
  auto h = j.find("hexagons");
  auto z = j.find("size");
  if (h == j.end() || !h->is_boolean())
    return std::unexpected(std::string("point aggregation: \"hexagons\" must be true or false"));
  if (z == j.end() || !z->is_number()) return std::unexpected(std::string("point aggregation: \"size\" must be a number"));
  out.hexagons = h->get<bool>();
  out.size = z->get<double>();
  return out;
}

std::shared_ptr<const map::GeometryList> layer_view_geometries(map::Layer& layer, const map::MapProjection* proj,
                                                               const std::string& proj_id) {
  map::LayerViewCache& c = layer.cache;
  const auto& feats = layer.dataset.features();
  if (c.proj_rev == layer.geometry_rev && c.proj_key == proj_id && c.proj_geometries &&
      c.proj_geometries->size() == feats.size() && c.proj_bounds && c.proj_bounds->size() == feats.size())
    return c.proj_geometries;
  double cm = proj ? proj->central_meridian() : 0.0;
  auto no_margin = [](double) { return 0.0; };
  auto geoms = std::make_shared<map::GeometryList>();
  auto boxes = std::make_shared<map::BoxList>();
  geoms->reserve(feats.size());
  boxes->reserve(feats.size());
  for (const data::Feature& f : feats) {
    if (!f.geometry) {
      geoms->push_back(std::nullopt);
      boxes->push_back(geom::Extent::empty());
      continue;
    }
    // Points need no seam cut; lines and rings are cut so that nothing
    // crossing the seam meridian jumps across the whole map.
    data::Geometry g = proj || std::holds_alternative<data::Point>(*f.geometry)
                           ? *f.geometry
                           : map::antimeridian::split_geometry(*f.geometry, cm, no_margin);
    g = map::MapProjection::split_for_view(proj, g);
    boxes->push_back(data::geometry::bbox(g));
    geoms->push_back(std::move(g));
  }
  c.proj_geometries = geoms;
  c.proj_bounds = boxes;
  c.proj_key = proj_id;
  c.proj_rev = layer.geometry_rev;
  return geoms;
}

std::vector<uint8_t> layer_feature_mask(const map::Layer& layer, double scale) {
  const data::Dataset& ds = layer.dataset;
  std::vector<uint8_t> mask(ds.size(), 1);
  if (!layer.definition_query || data::text::trim(*layer.definition_query).empty()) return mask;
  auto expr = data::query::parse_expression(*layer.definition_query, ds);
  if (!expr) {
    // A query that does not read lets nothing through rather than everything.
    std::fill(mask.begin(), mask.end(), 0);
    return mask;
  }
  std::optional<double> s = scale;
  for (size_t i = 0; i < mask.size(); ++i) {
    data::query::EvalContext ctx{ds, s, i};
    mask[i] = data::query::test_predicate(ctx, *expr) == data::query::Truth::True;
  }
  return mask;
}

std::expected<void, std::string> draw_vector_layer(const LayerDrawContext& lc, map::Layer& layer, Canvas& target) {
  if (layer.extrusion) return std::unexpected(std::string("extruded polygons are not drawn yet"));
  for (const auto& f : layer.fill_layers)
    if (!std::holds_alternative<map::SolidFill>(f.pattern.v))
      return std::unexpected(std::string("fill pattern '") + pattern_name(f.pattern) + "' is not drawn yet");

  std::vector<uint8_t> mask = layer_feature_mask(layer, lc.scale_denominator);
  auto geoms = layer_view_geometries(layer, lc.projection, lc.projection_id);
  auto boxes = layer.cache.proj_bounds;
  const DrawContext& ctx = lc.view;
  const map::Symbol layer_sym = layer.renderer.representative_symbol();

  if (layer.aggregation && layer.dataset.geometry_type == data::GeometryKind::Point) {
    auto settings = read_aggregation(*layer.aggregation);
    if (!settings) return std::unexpected(settings.error());
    std::vector<const data::Geometry*> refs(geoms->size(), nullptr);
    for (size_t i = 0; i < geoms->size(); ++i)
      if ((*geoms)[i]) refs[i] = &*(*geoms)[i];
    BinTable table;
    bin_points(table, target.width(), target.height(), ctx, refs, mask, settings->size, settings->hexagons);
    draw_point_bins(table, target, ctx, settings->size, settings->hexagons, layer_sym);
    collect_labels(lc, layer, *geoms, mask, layer_sym);
    return {};
  }
  const std::vector<map::LineStroke>& strokes = layer.line_strokes;
  const bool layered = !layer.graphics && !layer.fill_layers.empty() && !ctx.wireframe;
  const bool defer_lines = layer.stroke_levels && !layer.graphics && !strokes.empty();
  const bool recording = target.has_recording();
  std::vector<size_t> deferred;

  for (size_t i = 0; i < geoms->size() && i < mask.size(); ++i) {
    if (!mask[i] || !(*geoms)[i]) continue;
    const data::Geometry& g = *(*geoms)[i];
    const geom::Extent& box = (*boxes)[i];
    const std::optional<map::Symbol> stray =
        layer.graphics ? std::nullopt : stray_kind_symbol(layer_sym, layer.dataset.geometry_type, g);
    const map::Symbol& sym = stray ? *stray : layer_sym;
    bool point = std::holds_alternative<data::Point>(g) || std::holds_alternative<data::MultiPoint>(g);
    if (!overlaps(box, lc.cull)) {
      if (!point || strokes.empty()) continue;
      auto layers = marker_layers_of(strokes);
      double grow = marker_extent(sym, layers) * ctx.symbol_scale * lc.map_units_per_pixel;
      geom::Extent grown{box.min_x - grow, box.min_y - grow, box.max_x + grow, box.max_y + grow};
      if (!overlaps(grown, ctx.view_box)) continue;
    }
    bool polygon = std::holds_alternative<data::MultiPolygon>(g);
    if (!point && strokes.empty() && !layer.graphics && !recording && !layered &&
        draw_sub_pixel(lc, target, box, polygon, sym))
      continue;

    if (const auto* p = std::get_if<data::Point>(&g)) {
      if (strokes.empty()) {
        draw_marker_cached(ctx, target, p->x, p->y, sym);
      } else {
        draw_marker_layers(ctx, target, p->x, p->y, sym, strokes, 0, std::nullopt);
      }
    } else if (const auto* mpt = std::get_if<data::MultiPoint>(&g)) {
      for (const data::Point& q : mpt->points) {
        if (strokes.empty()) {
          draw_marker_cached(ctx, target, q.x, q.y, sym);
        } else {
          draw_marker_layers(ctx, target, q.x, q.y, sym, strokes, 0, std::nullopt);
        }
      }
    } else if (const auto* ml = std::get_if<data::MultiLineString>(&g)) {
      if (strokes.empty())
        stroke_lines(ctx, target, ml->lines, solid_paint(sym.stroke), sym.stroke_width);
      else if (defer_lines)
        deferred.push_back(i);
      else
        draw_feature_line_strokes(ctx, target, ml->lines, sym, strokes);
    } else if (const auto* mp = std::get_if<data::MultiPolygon>(&g)) {
      if (layered)
        draw_layered_polygon(lc, target, *mp, sym, layer.fill_layers);
      else
        draw_plain_polygon(lc, target, *mp, sym);
    }
  }

  // Stroke levels: every level-0 stroke of every line before any level-1 stroke.
  if (!deferred.empty()) {
    std::vector<std::pair<uint32_t, size_t>> keys;
    for (size_t d = 0; d < deferred.size(); ++d)
      for (size_t k = 0; k < strokes.size(); ++k) keys.push_back({static_cast<uint32_t>(std::min<size_t>(k, 255)), d});
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (auto [level, d] : keys) {
      std::vector<map::LineStroke> at_level;
      for (size_t k = 0; k < strokes.size(); ++k)
        if (std::min<size_t>(k, 255) == level) at_level.push_back(strokes[k]);
      const auto& ml = std::get<data::MultiLineString>(*(*geoms)[deferred[d]]);
      draw_feature_line_strokes(ctx, target, ml.lines, layer_sym, at_level);
    }
  }

  collect_labels(lc, layer, *geoms, mask, layer_sym);
  return {};
}

void draw_layer_selection(const LayerDrawContext& lc, map::Layer& layer, Canvas& main) {
  if (layer.selection.empty()) return;
  std::vector<uint8_t> mask = layer_feature_mask(layer, lc.scale_denominator);
  auto geoms = layer_view_geometries(layer, lc.projection, lc.projection_id);
  const map::Symbol sym = layer.renderer.representative_symbol();
  const std::vector<map::LineStroke>& strokes = layer.line_strokes;
  for (uint64_t sel : layer.selection) {
    if (sel >= geoms->size() || sel >= mask.size() || !mask[sel] || !(*geoms)[sel]) continue;
    draw_selected_feature(lc.view, main, *(*geoms)[sel], sym, strokes, 0);
  }
}

}  // namespace tolvane::render
