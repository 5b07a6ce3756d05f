#include "render/map/scene_terrain.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>

#include "data/geometry/helpers.hpp"
#include "geom/planet.hpp"
#include "map/map.hpp"
#include "map/view_records.hpp"
#include "render/map/basemap.hpp"
#include "render/map/extrusions.hpp"
#include "render/map/frame.hpp"
#include "render/map/layer_drawing.hpp"
#include "render/scene/tessellate.hpp"

namespace tolvane::render::terrain {

namespace {

double centre_scale(const map::Map& m, const RenderView& v) {
  return v.resolution * m.ground_scale_at(v.center_x, v.center_y) / 0.00028;
}

}  // namespace

bool layer_drawn_at(const map::Layer& layer, double scale, const std::unordered_set<uint32_t>& hidden) {
  if (!layer.visible || hidden.contains(layer.id)) return false;
  if (layer.min_scale && *layer.min_scale < scale) return false;
  if (layer.max_scale && *layer.max_scale > scale) return false;
  return true;
}

std::vector<size_t> drawing_order(const map::Map& m) {
  std::vector<size_t> order(m.layers.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = order.size() - 1 - i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return m.layers[a].priority < m.layers[b].priority; });
  return order;
}

std::array<map::Rgba, 2> sky_colours(const map::Map& m) {
  const bool earth = geom::planet::by_name(m.body).name == "earth";
  const BasemapColours c = basemap_colours(static_cast<Basemap>(m.basemap), earth);
  map::Rgba horizon{c.backdrop.r, c.backdrop.g, c.backdrop.b, 255};
  const bool dark = static_cast<Basemap>(m.basemap) == Basemap::Midnight || !earth;
  map::Rgba overhead = dark ? map::Rgba{10, 12, 24, 255} : map::Rgba{96, 140, 200, 255};
  return {horizon, overhead};
}

bool has_source_at(const map::Map& m, double /*x*/, double /*y*/) { return m.view.terrain.has_value(); }

std::vector<ExtrudedPolygon> extruded_polygons(map::Map& m, const RenderView& view) {
  std::vector<ExtrudedPolygon> out;
  const double scale = centre_scale(m, view);
  const auto hidden = m.layers_hidden_by_groups(scale);
  auto proj = cached_map_projection(m);
  const std::string proj_id = map::projection_id(m.projection);
  // Heights in map units of the view centre, so that a GPU can treat x, y and z alike.
  const double metres_per_unit = m.ground_scale_at(view.center_x, view.center_y);
  const double units_per_pixel = view.resolution / std::max(view.pixel_ratio, 0.01);
  for (size_t idx : drawing_order(m)) {
    map::Layer& layer = m.layers[idx];
    if (!layer.extrusion || layer.raster || layer.dataset.geometry_type != data::GeometryKind::Polygon ||
        !layer_drawn_at(layer, scale, hidden))
      continue;
    auto settings = read_extrusion(*layer.extrusion);
    if (!settings) continue;
    const auto field = extrusion_field(layer, *settings);
    const std::vector<uint8_t> mask = layer_feature_mask(layer, scale);
    auto geoms = layer.projected_geometries(proj.get(), proj_id);
    for (size_t i = 0; i < geoms->size(); ++i) {
      if (!(*geoms)[i] || i >= mask.size() || mask[i] != 1) continue;
      const auto* mp = std::get_if<data::MultiPolygon>(&*(*geoms)[i]);
      if (!mp || mp->polygons.empty()) continue;
      ExtrudedPolygon p;
      geom::Extent box = data::geometry::bbox(*(*geoms)[i]);
      if (!box.is_valid()) continue;
      p.origin_x = (box.min_x + box.max_x) / 2;
      p.origin_y = (box.min_y + box.max_y) / 2;
      MeshPiece roof = tessellate_fill(mp->polygons, {p.origin_x, p.origin_y}, {1, 1, 1, 1}, units_per_pixel,
                                       UINT64_MAX);
      for (const MeshVertex& v : roof.vertices) p.vertices.push_back({v.x, v.y});
      p.indices = std::move(roof.indices);
      for (const data::Polygon& poly : mp->polygons)
        for (size_t r = 0; r < poly.size(); ++r) (r == 0 ? p.outer : p.holes).push_back(poly[r]);
      p.height = extrusion_value(layer, field, i, *settings) * settings->factor / metres_per_unit;
      p.colour = layer.feature_symbol(i).fill;
      p.lit = settings->lighting;
      p.shadow = settings->shadows;
      out.push_back(std::move(p));
    }
  }
  return out;
}

std::vector<ScenePoint> scene_points(map::Map& m, const RenderView& view) {
  std::vector<ScenePoint> out;
  const double scale = centre_scale(m, view);
  const auto hidden = m.layers_hidden_by_groups(scale);
  auto proj = cached_map_projection(m);
  const std::string proj_id = map::projection_id(m.projection);
  for (size_t idx : drawing_order(m)) {
    map::Layer& layer = m.layers[idx];
    if (!layer_drawn_at(layer, scale, hidden) || !is_scene_point_layer(m, layer)) continue;
    const std::vector<uint8_t> mask = layer_feature_mask(layer, scale);
    const std::set<uint64_t> selected(layer.selection.begin(), layer.selection.end());
    auto geoms = layer.projected_geometries(proj.get(), proj_id);
    for (size_t i = 0; i < geoms->size(); ++i) {
      if (!(*geoms)[i] || i >= mask.size() || mask[i] != 1) continue;
      const map::Symbol style = layer.feature_symbol(i);
      const bool sel = selected.contains(i);
      if (const auto* p = std::get_if<data::Point>(&*(*geoms)[i]))
        out.push_back({*p, style, sel});
      else if (const auto* mp = std::get_if<data::MultiPoint>(&*(*geoms)[i]))
        for (const data::Point& q : mp->points) out.push_back({q, style, sel});
    }
  }
  return out;
}

PlacementResult place_tilted_labels(const map::Map& m, const RenderView& view, std::vector<LabelCandidate> candidates) {
  // Neighbouring bands overlap by a margin, and every band places a feature's
  // label in the same tilted view: a candidate seen again is the same label.
  std::set<LabelKey> seen;
  std::set<std::tuple<uint8_t, std::string, float, float, double>> seen_unkeyed;
  std::vector<LabelCandidate> once;
  once.reserve(candidates.size());
  for (LabelCandidate& c : candidates) {
    if (c.keyed ? !seen.insert(c.key).second
                : !seen_unkeyed.emplace(static_cast<uint8_t>(c.kind), c.item.text, c.item.x, c.item.y, c.priority).second)
      continue;
    once.push_back(std::move(c));
  }
  return place_labels(std::move(once), {}, static_cast<float>(view.width), static_cast<float>(view.height), false,
                      m.label_display.show_unplaced, default_text_measure());
}

}  // namespace tolvane::render::terrain
