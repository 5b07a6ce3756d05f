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
#include "map/graphics.hpp"
#include "render/map/distance_clip.hpp"
#include "render/map/extrusions.hpp"
#include "render/map/label_candidates.hpp"
#include "render/map/marker_sprites.hpp"
#include "render/map/markers.hpp"
#include "render/map/paint_util.hpp"
#include "render/map/path_building.hpp"
#include "render/map/pixels.hpp"
#include "render/map/point_bins.hpp"
#include "render/map/point_bins_paint.hpp"
#include "render/map/symbol_drawing.hpp"
#include "render/map/vector_features.hpp"
#include "render/text/measure.hpp"

namespace tolvane::render {

namespace {

// What the per-feature style reads of the layer.
map::StyledLayer styled(const map::Layer& layer) {
  return map::StyledLayer{&layer.dataset,
                          layer.graphics,
                          &layer.renderer,
                          &layer.symbol_by,
                          layer.marker_rotation ? &*layer.marker_rotation : nullptr,
                          &layer.line_strokes,
                          &layer.fill_layers,
                          [&layer](size_t i) { return map::graphics::feature_style(layer, i); }};
}

// The layer's feature mask at the frame's scale, less what the view clipping hides.
std::vector<uint8_t> drawn_features(const LayerDrawContext& lc, const map::Layer& layer) {
  std::vector<uint8_t> mask = layer_feature_mask(layer, lc.scale_denominator);
  if (lc.horizon) clip_by_distance(mask, layer.dataset, *lc.horizon);
  return mask;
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
  return layer.projected_geometries(proj, proj_id);
}

namespace {

struct ViewSource {
  std::shared_ptr<const map::GeometryList> geoms;
  const map::BoxList* boxes = nullptr;
  std::shared_ptr<const map::DetailPiece> piece;  // keeps the piece's lists alive
};

// Where the layer's drawn geometries come from: a thinned detail piece for a
// plain layer without labels or selection, else the layer's level of detail
// for the resolution (its projected list for small layers). Boxes always come
// with the list, one per feature. With `measured_ok`, a piece not held yet is
// only measured and the drawing thins as it goes (`piece->measured`, empty
// lists), so the layer's features and a whole thinned copy never peak together.
ViewSource view_source(const LayerDrawContext& lc, map::Layer& layer, bool measured_ok) {
  double resolution = lc.view.view ? lc.view.view->resolution : 0;
  bool plain = (!layer.labels.enabled || lc.labels_suppressed) && layer.selection.empty() && !layer.graphics &&
               !layer.aggregation && !layer.extrusion;
  if (plain && layer.source_detail_piece(lc.projection, resolution, false, !measured_ok)) {
    auto piece = layer.cache.current_piece;
    if (piece && piece->rev == layer.geometry_rev && piece->count == layer.dataset.size() &&
        (piece->measured || (piece->geometries.size() == piece->count && piece->bounds.size() == piece->count))) {
      auto geoms = std::shared_ptr<const map::GeometryList>(piece, &piece->geometries);
      return {geoms, &piece->bounds, piece};
    }
  }
  ViewSource out;
  out.geoms = layer.view_geometries(lc.projection, lc.projection_id, resolution);
  out.boxes = layer.cache.proj_bounds.get();
  return out;
}

}  // namespace

std::vector<uint8_t> layer_feature_mask(const map::Layer& layer, double scale) {
  std::vector<bool> m = layer.visible_feature_mask(scale);
  return std::vector<uint8_t>(m.begin(), m.end());
}

namespace {

// A layer whose every feature a GPU mesh can show as the canvas would.
bool meshable(const map::Layer& l) {
  if (l.aggregation || l.extrusion || l.graphics || !l.fill_layers.empty() || !l.line_strokes.empty() ||
      l.marker_rotation || l.symbol_by.any())
    return false;
  if (const auto* u = std::get_if<map::UniqueRenderer>(&l.renderer.v))
    return u->class_strokes.empty() && u->other_strokes.empty() && u->class_fills.empty() && u->other_fills.empty();
  if (const auto* g = std::get_if<map::GraduatedRenderer>(&l.renderer.v))
    return g->class_strokes.empty() && g->class_fills.empty();
  return true;
}

bool boxes_overlap(const geom::Extent& a, const geom::Extent& b) {
  return a.is_valid() && b.is_valid() && a.min_x <= b.max_x && a.max_x >= b.min_x && a.min_y <= b.max_y &&
         a.max_y >= b.min_y;
}

std::expected<void, std::string> draw_vector_layer_pixels(const LayerDrawContext& lc, map::Layer& layer,
                                                          Canvas& target);

}  // namespace

std::expected<void, std::string> draw_vector_layer(const LayerDrawContext& lc, map::Layer& layer, Canvas& target) {
  VectorOutput* vo = lc.vector_output;
  if (vo && lc.direct && meshable(layer)) {
    std::vector<uint8_t> mask = drawn_features(lc, layer);
    ViewSource source = view_source(lc, layer, false);
    std::vector<const data::Geometry*> refs(source.geoms->size(), nullptr);
    for (size_t i = 0; i < refs.size(); ++i)
      if ((*source.geoms)[i]) refs[i] = &*(*source.geoms)[i];
    std::span<const geom::Extent> boxes;
    if (source.boxes) boxes = *source.boxes;
    if (!flush_raster_item(target.pixmap(), vo->items, vo->raster_drawn))
      return std::unexpected(std::string("cannot allocate render target"));
    const geom::Extent cull = lc.cull;
    MeshResult r = mesh_vector_layer(
        vo->items, layer, refs, boxes, mask, [&cull](const geom::Extent& b) { return boxes_overlap(b, cull); },
        lc.view.wireframe, lc.view.symbol_scale, lc.map_units_per_pixel, vo->budget);
    if (r.kind == MeshResult::Kind::Done) {
      vo->budget -= std::min(vo->budget, r.vertices);
      vo->meshed = layer.id;
      collect_labels(lc, layer, *source.geoms, mask, layer.renderer.representative_symbol());
      return {};
    }
    if (r.kind == MeshResult::Kind::OverBudget) vo->budget = 0;
  }
  if (vo) {
    vo->meshed.reset();
    vo->raster_drawn = true;
  }
  return draw_vector_layer_pixels(lc, layer, target);
}

namespace {

std::expected<void, std::string> draw_vector_layer_pixels(const LayerDrawContext& lc, map::Layer& layer,
                                                          Canvas& target) {
  if (layer.extrusion) {
    // Blocks painted far to near, straight into the target.
    auto settings = read_extrusion(*layer.extrusion);
    if (!settings) return std::unexpected(settings.error());
    std::vector<uint8_t> mask = drawn_features(lc, layer);
    ViewSource source = view_source(lc, layer, false);
    auto records = build_shape_records(lc.view, layer, *source.geoms, mask, *settings, lc.pixels_per_metre);
    draw_shape_records(target, lc.view.symbol_scale, *settings, records, true, true);
    collect_labels(lc, layer, *source.geoms, mask, layer.renderer.representative_symbol());
    return {};
  }

  std::vector<uint8_t> mask = drawn_features(lc, layer);
  // Aggregation bins need every geometry at once; a plain layer never aggregates.
  ViewSource source = view_source(lc, layer, !layer.aggregation);
  const auto& geoms = source.geoms;
  const map::BoxList* boxes = source.boxes;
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

  const map::StyleContext style = map::SymbolBy::compile(styled(layer), true, lc.scale_denominator);
  FeatureWalk walk{&layer, geoms.get(), boxes, &mask, &style, lc.direct};
  if (source.piece && source.piece->measured) walk.measured = source.piece.get();
  if (auto ok = draw_features(lc, walk, target); !ok) return ok;
  collect_labels(lc, layer, *geoms, mask, layer_sym);
  return {};
}

}  // namespace

void collect_layer_labels(const LayerDrawContext& lc, map::Layer& layer) {
  std::vector<uint8_t> mask = drawn_features(lc, layer);
  ViewSource source = view_source(lc, layer, false);
  collect_labels(lc, layer, *source.geoms, mask, layer.renderer.representative_symbol());
}

std::expected<void, std::string> draw_layer_selection(const LayerDrawContext& lc, map::Layer& layer, Canvas& main) {
  if (layer.selection.empty()) return {};
  std::vector<uint8_t> mask = drawn_features(lc, layer);
  auto geoms = layer_view_geometries(layer, lc.projection, lc.projection_id);
  const map::StyleContext style = map::SymbolBy::compile(styled(layer), true, lc.scale_denominator);
  FeatureWalk walk{&layer, geoms.get(), layer.cache.proj_bounds.get(), &mask, &style, true};
  VectorOutput* vo = lc.vector_output;
  if (!vo) {
    draw_selected_features(lc, walk, layer.selection, main);
    return {};
  }
  // A meshed layer's highlights are meshed too; what cannot be goes into the pixels.
  std::vector<uint64_t> on_canvas;
  for (uint64_t i : layer.selection) {
    if (vo->meshed != layer.id) {
      on_canvas.push_back(i);
      continue;
    }
    if (i >= geoms->size() || !(*geoms)[i] || i >= mask.size() || mask[i] != 1) continue;  // not drawn at all
    if (!flush_raster_item(main.pixmap(), vo->items, vo->raster_drawn))
      return std::unexpected(std::string("cannot allocate render target"));
    if (mesh_selected_feature(vo->items, *(*geoms)[i], layer.feature_symbol(i), lc.view.symbol_scale,
                              lc.map_units_per_pixel) != kMeshDone)
      on_canvas.push_back(i);
  }
  if (on_canvas.empty()) return {};
  draw_selected_features(lc, walk, on_canvas, main);
  vo->raster_drawn = true;
  return {};
}

}  // namespace tolvane::render
