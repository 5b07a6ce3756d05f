#include "render/map/tilted_scene.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "map/camera.hpp"
#include "map/map.hpp"
#include "map/tilted_strips.hpp"
#include "render/map/frame.hpp"
#include "render/map/post_process.hpp"

namespace tolvane::render {

namespace {

constexpr float kFarthest = std::numeric_limits<float>::max();

bool is_char(const map::Symbol& s) { return s.marker.kind == map::MarkerShape::Kind::Char; }

bool has_char_marker(const map::Renderer& r) {
  if (const auto* s = std::get_if<map::SingleRenderer>(&r.v)) return is_char(s->symbol);
  if (const auto* u = std::get_if<map::UniqueRenderer>(&r.v))
    return is_char(u->other) || std::any_of(u->classes.begin(), u->classes.end(), [](const auto& c) { return is_char(c.second); });
  if (const auto* g = std::get_if<map::GraduatedRenderer>(&r.v))
    return std::any_of(g->symbols.begin(), g->symbols.end(), is_char);
  return false;
}

// A layer the scene cannot show as the flat frame would draw it.
bool layer_needs_pixels(const map::Map& m, const map::Layer& l, bool tilted,
                        const std::unordered_map<uint32_t, float>& group_opacity) {
  if (l.raster) return true;
  float opacity = std::isnan(l.transparency) ? 1.0f : std::clamp(1.0f - l.transparency / 100.0f, 0.0f, 1.0f);
  if (opacity < 0.999f || group_opacity.contains(l.id)) return true;
  if (l.mask || l.blend != 0) return true;
  if (l.aggregation || l.graphics || !l.line_strokes.empty() || !l.fill_layers.empty()) return true;
  if (l.marker_rotation || l.symbol_by.any()) return true;
  if (const auto* u = std::get_if<map::UniqueRenderer>(&l.renderer.v)) {
    if (!u->class_strokes.empty() || !u->other_strokes.empty() || !u->class_fills.empty() || !u->other_fills.empty() ||
        u->expression)
      return true;
  }
  if (const auto* g = std::get_if<map::GraduatedRenderer>(&l.renderer.v))
    if (!g->class_strokes.empty() || !g->class_fills.empty()) return true;
  if (!tilted && l.extrusion) return true;
  if (tilted && has_char_marker(l.renderer) && is_scene_point_layer(m, l)) return true;
  return false;
}

std::array<float, 4> premultiplied_floats(const map::Rgba& c) {
  const float a = c.a / 255.0f;
  return {c.r / 255.0f * a, c.g / 255.0f * a, c.b / 255.0f * a, a};
}

bool holds_picture(const Scene& s) {
  return std::any_of(s.items.begin(), s.items.end(), [](const SceneItem& i) { return std::holds_alternative<PixmapItem>(i); });
}

bool has_icon(const std::vector<LabelItem>& labels) {
  return std::any_of(labels.begin(), labels.end(), [](const LabelItem& l) { return l.icon.has_value(); });
}

void merge_texts(std::vector<std::string>& into, std::vector<std::string>& from) {
  for (std::string& t : from)
    if (std::find(into.begin(), into.end(), t) == into.end()) into.push_back(std::move(t));
}

// Stroke widths and point sizes of a band drawn at a lower pixel ratio, so
// that lines look alike at every depth.
void rescale_widths(std::vector<SceneItem>& items, float z) {
  for (SceneItem& it : items) {
    if (auto* mesh = std::get_if<MeshItem>(&it))
      for (MeshVertex& v : mesh->vertices) v.width *= z;
    else if (auto* pts = std::get_if<PointsItem>(&it))
      for (PointInstance& p : pts->instances) p.size *= z;
  }
}

double band_pixel_ratio(double view_ratio, double w, double h) {
  if (std::isnan(w)) w = h;
  if (std::isnan(h)) h = w;
  double r = std::min(view_ratio, 4096 / std::max(1.0, std::max(w, h)));
  return std::isnan(r) ? view_ratio : r;
}

}  // namespace

bool tilted_scene_applies(const map::Map& m, const RenderView& view) {
  if (m.projection.kind == map::ProjectionSetting::Kind::Globe) return false;
  if (flat_effects_active(m.view.effects, ColourVision::Normal)) return false;
  // Tile layers are pictures, except those that draw nothing here.
  if (std::any_of(m.tiles.begin(), m.tiles.end(),
                  [](const map::TileLayer& t) { return t.visible && !t.out_of_window && !t.missing_archive; }))
    return false;
  if (terrain::has_source_at(m, view.center_x, view.center_y)) return false;
  const double scale = view.resolution * m.ground_scale_at(view.center_x, view.center_y) / 0.00028;
  const auto hidden = m.layers_hidden_by_groups(scale);
  const auto group_opacity = m.layers_in_transparent_groups();
  const bool tilted = view.pitch != 0;
  for (const map::Layer& l : m.layers)
    if (terrain::layer_drawn_at(l, scale, hidden) && layer_needs_pixels(m, l, tilted, group_opacity)) return false;
  return true;
}

void append_solids(SolidMeshes& meshes, std::span<const terrain::ExtrudedPolygon> polygons, double cx, double cy) {
  auto sat_add = [](uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
  auto sat_mul = [](uint64_t a, uint64_t k) { return a > UINT64_MAX / k ? UINT64_MAX : a * k; };
  for (const terrain::ExtrudedPolygon& p : polygons) {
    uint64_t points = 0;
    for (const auto* list : {&p.outer, &p.holes})
      for (const auto& ring : *list) points = sat_add(points, ring.size());
    const uint64_t cost = sat_add(sat_mul(points, 8), sat_mul(p.vertices.size(), 2));
    const uint64_t so_far = meshes.shadow.vertices.size() + meshes.solid.vertices.size();
    if (sat_add(so_far, cost) > kMaxSceneSolidVertices) continue;
    if (std::any_of(p.indices.begin(), p.indices.end(), [&](uint32_t i) { return i >= p.vertices.size(); })) continue;

    const double h = std::isfinite(p.height) ? std::clamp(p.height, 0.0, 1e9) : 0.0;
    const float z = static_cast<float>(h);
    const float a = p.colour.a / 255.0f;
    const float r = p.colour.r / 255.0f * a, g = p.colour.g / 255.0f * a, b = p.colour.b / 255.0f * a;
    const float lit = p.lit ? 1.0f : 0.0f;
    auto offset = [&](double x, double y) {
      return std::array<float, 2>{static_cast<float>(x - cx), static_cast<float>(y - cy)};
    };

    SolidItem& solid = meshes.solid;
    const auto roof_base = static_cast<uint32_t>(solid.vertices.size());
    for (const auto& v : p.vertices) {
      auto [x, y] = offset(v[0] + p.origin_x, v[1] + p.origin_y);
      solid.vertices.push_back({x, y, z, 0, 0, r, g, b, a, 1, 0, lit, 0, 0});
    }
    for (uint32_t i : p.indices) solid.indices.push_back(roof_base + i);

    if (p.shadow) {
      SolidItem& shadow = meshes.shadow;
      const auto base = static_cast<uint32_t>(shadow.vertices.size());
      const float sa = 60.0f / 255.0f;
      for (const auto& v : p.vertices) {
        auto [x, y] = offset(v[0] + p.origin_x, v[1] + p.origin_y);
        shadow.vertices.push_back({x, y, 0, 0, 0, 0, 0, 0, sa, 0, 2, lit, z, 0});
      }
      for (uint32_t i : p.indices) shadow.indices.push_back(base + i);
    }

    // Walls face away from the solid: out of a counter-clockwise outer ring
    // on its right, into a hole.
    for (int list = 0; list < 2; ++list)
      for (const auto& ring : list == 0 ? p.outer : p.holes) {
        const size_t n = ring.size();
        double area = 0;
        for (size_t i = 0; i < n; ++i) {
          const data::Point& s = ring[i];
          const data::Point& e = ring[(i + 1) % n];
          area += s.x * e.y - e.x * s.y;
        }
        double side = area > 0 ? 1 : -1;
        if (list == 1) side = -side;
        for (size_t i = 0; i < n; ++i) {
          const data::Point& s = ring[i];
          const data::Point& e = ring[(i + 1) % n];
          const double dx = e.x - s.x, dy = e.y - s.y;
          const double len = std::hypot(dx, dy);
          if (!(len > 0) || !std::isfinite(len)) continue;
          const auto nx = static_cast<float>(side * dy / len), ny = static_cast<float>(-side * dx / len);
          auto [sx, sy] = offset(s.x, s.y);
          auto [ex, ey] = offset(e.x, e.y);
          const auto base = static_cast<uint32_t>(solid.vertices.size());
          solid.vertices.push_back({sx, sy, 0, nx, ny, r, g, b, a, 0, 1, lit, 0, 0});
          solid.vertices.push_back({ex, ey, 0, nx, ny, r, g, b, a, 0, 1, lit, 0, 0});
          solid.vertices.push_back({ex, ey, z, nx, ny, r, g, b, a, 1, 1, lit, 0, 0});
          solid.vertices.push_back({sx, sy, z, nx, ny, r, g, b, a, 1, 1, lit, 0, 0});
          for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) solid.indices.push_back(base + k);
        }
      }
  }
}

std::optional<Scene> draw_tilted_scene(map::Map& m, const RenderView& given, bool detail, bool snapshot) {
  const RenderView view = normalise_view(given);
  if (!tilted_scene_applies(m, view)) return std::nullopt;
  const auto sky = terrain::sky_colours(m);
  Scene scene;
  scene.sky_a = premultiplied_floats(sky[0]);
  scene.sky_b = {sky[1].r / 255.0f, sky[1].g / 255.0f, sky[1].b / 255.0f, 1.0f};
  scene.camera = {view.center_x, view.center_y, view.resolution, view.bearing, view.pitch};

  if (view.pitch == 0) {
    // Turned only: one upright frame large enough for the turned view; the
    // GPU turns it, so labels are placed in the turned view.
    const RenderView upright = upright_view(view);
    FramePreparation prep;
    prep.view = &view;
    auto drawn = draw_map(m, upright, detail, 1, prep, false);
    if (!drawn) return std::nullopt;
    auto* frame = std::get_if<Scene>(&*drawn);
    if (!frame || holds_picture(*frame) || has_icon(frame->labels)) return std::nullopt;
    frame->sky_a = scene.sky_a;
    frame->sky_b = scene.sky_b;
    frame->camera = scene.camera;
    return std::move(*frame);
  }

  map::Camera cam;
  cam.center = {view.center_x, view.center_y};
  cam.res = view.resolution;
  cam.bearing = view.bearing;
  cam.pitch = view.pitch;
  const std::vector<map::TiltStrip> bands = map::tilted_strips(cam, view.width, view.height);
  if (!snapshot) {
    const geom::Extent box = view_lon_lat_bounds(m, view);
    for (const map::TiltStrip& b : bands) {
      const double scale = b.resolution * m.ground_scale_at(b.center_x, b.center_y) / 0.00028;
      if (m.prepare_layers_for_view(box, scale, detail)) scene.layers_missing_data = true;
    }
  }
  // Depths in logical pixels from the eye along the view's axis.
  const double focal = 1.5 * view.height;
  std::vector<LabelCandidate> candidates;
  for (size_t bi = 0; bi < bands.size(); ++bi) {
    const map::TiltStrip& b = bands[bi];
    const double ratio = band_pixel_ratio(view.pixel_ratio, b.pixel_width, b.pixel_height);
    RenderView bv;
    bv.width = b.pixel_width;
    bv.height = b.pixel_height;
    bv.pixel_ratio = ratio;
    bv.center_x = b.center_x;
    bv.center_y = b.center_y;
    bv.resolution = b.resolution;
    bv.bearing = b.bearing;
    bv.pitch = b.pitch;
    bv.frame_option = view.frame_option;
    FramePreparation prep;
    prep.kind = FramePreparation::Kind::ScaleOf;
    prep.view = &view;
    prep.candidates = &candidates;
    auto drawn = draw_map(m, bv, detail, 1, prep, false);
    if (!drawn) return std::nullopt;
    auto* frame = std::get_if<Scene>(&*drawn);
    if (!frame || holds_picture(*frame)) return std::nullopt;
    const float zoom = static_cast<float>(view.pixel_ratio / std::max(ratio, 1e-9));
    if (std::fabs(zoom - 1.0f) > 1e-6f) rescale_widths(frame->items, zoom);
    merge_texts(scene.attributions, frame->attributions);
    merge_texts(scene.tile_messages, frame->tile_messages);
    scene.tiles_pending = scene.tiles_pending || frame->tiles_pending;
    scene.backdrop = frame->backdrop;
    const float near = bi == 0 ? 0.0f : static_cast<float>(b.near_factor * focal);
    const float far = bi + 1 == bands.size() ? kFarthest : static_cast<float>(b.far_factor * focal);
    for (SceneItem& it : frame->items) {
      scene.items.push_back(std::move(it));
      scene.depth_ranges.push_back({near, far, 0});
    }
  }

  PlacementResult placed = terrain::place_tilted_labels(m, view, std::move(candidates));
  if (has_icon(placed.placed)) return std::nullopt;
  scene.labels = std::move(placed.placed);
  if (m.label_display.show_unplaced) scene.unplaced = std::move(placed.unplaced);

  SolidMeshes solids;
  solids.shadow.cx = solids.solid.cx = view.center_x;
  solids.shadow.cy = solids.solid.cy = view.center_y;
  solids.shadow.shadow = 1;
  const auto polygons = terrain::extruded_polygons(m, view);
  append_solids(solids, polygons, view.center_x, view.center_y);
  if (!solids.shadow.indices.empty()) {
    scene.items.emplace_back(std::move(solids.shadow));
    scene.depth_ranges.push_back({0, kFarthest, 0});
  }
  if (!solids.solid.vertices.empty()) {
    scene.items.emplace_back(std::move(solids.solid));
    scene.depth_ranges.push_back({0, kFarthest, 0});
  }
  PointsItem points{{}, view.center_x, view.center_y};
  const data::Point centre{view.center_x, view.center_y};
  const map::Rgba highlight{0, 229, 255, 255};
  for (const terrain::ScenePoint& p : terrain::scene_points(m, view))
    for (const PointInstance& i : point_instances(p.at, centre, p.style, static_cast<float>(view.pixel_ratio),
                                                  p.selected ? std::optional(highlight) : std::nullopt))
      points.instances.push_back(i);
  if (!points.instances.empty()) {
    scene.items.emplace_back(std::move(points));
    scene.depth_ranges.push_back({0, kFarthest, 1});
  }
  return scene;
}

}  // namespace tolvane::render
