#include "render/map/frame.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <unordered_set>
#include <numbers>

#include <fmt/format.h>

#include "geom/planet.hpp"
#include "map/camera.hpp"
#include "map/globe_camera.hpp"
#include "map/graphics.hpp"
#include "map/map.hpp"
#include "map/projection/map_projection.hpp"
#include "render/map/basemap.hpp"
#include "render/map/frame_masks.hpp"
#include "render/map/globe_backdrop.hpp"
#include "render/map/graticule.hpp"
#include "render/map/label_output.hpp"
#include "render/map/tile_labels.hpp"
#include "render/map/layer_drawing.hpp"
#include "render/map/marker_sprites.hpp"
#include "render/map/paint_util.hpp"
#include "render/map/path_building.hpp"
#include "render/map/post_process.hpp"
#include "render/map/raster_layer.hpp"
#include "render/map/screen_to_map.hpp"
#include "render/map/streamed_layer.hpp"
#include "render/map/symbol_drawing.hpp"
#include "render/map/tilted_layers.hpp"
#include "render/map/tile_layers.hpp"
#include "render/map/tilted_scene.hpp"
#include "render/map/world_outline_view.hpp"
#include "render/raster.hpp"
#include "render/scene/items.hpp"
#include "render/text/label.hpp"
#include "render/text/measure.hpp"

namespace tolvane::render {

namespace {

// The frame's drawing context moved by whole worlds: drawing map point x with
// it puts it where x + shift stands in the frame.
struct WorldCopy {
  RenderView view;
  DrawContext ctx;
  WorldCopy(const DrawContext& base, double shift) : view(*base.view), ctx(base) {
    view.center_x -= shift;
    ctx.view = &view;
    ctx.view_box = {base.view_box.min_x - shift, base.view_box.min_y, base.view_box.max_x - shift, base.view_box.max_y};
  }
  WorldCopy(const WorldCopy&) = delete;
};

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kR = 6378137.0;
constexpr double kMercatorHalf = 20037508.342789244;
const geom::Extent kWorldBox{-180, -85, 180, 85};

geom::Extent widened(const geom::Extent& b, double f) {
  if (!b.is_valid()) return b;
  double dx = (b.max_x - b.min_x) * f, dy = (b.max_y - b.min_y) * f;
  return {b.min_x - dx, b.min_y - dy, b.max_x + dx, b.max_y + dy};
}

bool overlaps(const geom::Extent& a, const geom::Extent& b) {
  return a.is_valid() && b.is_valid() && a.min_x <= b.max_x && a.max_x >= b.min_x && a.min_y <= b.max_y &&
         a.max_y >= b.min_y;
}

BlendMode blend_mode_of(uint8_t b) {
  return blend_mode_from_raster(blend_of_code(b)).value_or(BlendMode::Normal);
}

// The map's graticule switch; new maps have it on, and its stored settings
// say "off" (or a JSON false) to turn it off.
bool graticule_on(const map::Map& m) {
  std::string_view s = m.graticule.settings;
  return !(s == "off" || s == "false" || s.find("\"enabled\":false") != std::string_view::npos ||
           s.find("\"enabled\": false") != std::string_view::npos);
}

std::string text_of(const RenderError& e) { return e.message; }

// Meridians and parallels on the sphere, in Web Mercator metres; the poles
// are stood off a little so that the meridians keep finite ends.
std::vector<data::Line> globe_graticule(double resolution) {
  std::vector<data::Line> lines = graticule_lines(resolution, true);
  for (data::Line& l : lines)
    for (data::Point& p : l) {
      double lat = std::clamp(p.y, -89.9, 89.9) * kDegToRad;
      p = {p.x * kDegToRad * kR, std::log(std::tan(std::numbers::pi / 4 + lat / 2)) * kR};
    }
  return lines;
}

}  // namespace

std::shared_ptr<const map::MapProjection> cached_map_projection(const map::Map& m) {
  if (m.projection.kind != map::ProjectionSetting::Kind::Custom) return nullptr;
  return map::MapProjection::cached(std::string_view(m.projection.text));
}

RenderView upright_view(const RenderView& v) {
  double c = 1, s = 0;
  if (std::isfinite(v.bearing) && v.bearing != 0) {
    c = std::fabs(std::cos(v.bearing * kDegToRad));
    s = std::fabs(std::sin(v.bearing * kDegToRad));
  }
  RenderView u = v;
  u.width = std::ceil(v.width * c + v.height * s) + 2;
  u.height = std::ceil(v.height * c + v.width * s) + 2;
  u.bearing = 0;
  return u;
}

RenderView normalise_view(const RenderView& v) {
  RenderView n = v;
  if (std::isfinite(v.bearing)) {
    double r = std::fmod(v.bearing, 360.0);
    if (r < 0) r += 360;
    if (r > 180) r -= 360;
    n.bearing = r;
  } else {
    n.bearing = 0;
  }
  n.pitch = std::isfinite(v.pitch) && v.pitch >= 1e-6 ? std::min(v.pitch, 85.0) : 0.0;
  return n;
}

geom::Extent visible_extent(const RenderView& v) {
  if (v.globe) {
    // The ground on screen; a box past the antimeridian takes every longitude,
    // as features there are stored on the other side of the seam.
    auto box = globe_ground_box(v);
    if (!box) return {-1.5 * kMercatorHalf, -kMercatorHalf, 1.5 * kMercatorHalf, kMercatorHalf};
    auto [x0, y0, x1, y1] = *box;
    if (x0 < -kMercatorHalf || x1 > kMercatorHalf) {
      x0 = -1.5 * kMercatorHalf;
      x1 = 1.5 * kMercatorHalf;
    }
    return {x0, y0, x1, y1};
  }
  double b = std::isfinite(v.bearing) ? v.bearing * kDegToRad : 0.0;
  double c = std::cos(b), s = std::sin(b);
  geom::Extent e;
  if (auto tilt = view_tilt(v)) {
    // The ground from the bottom edge to the top edge or the far limit of
    // sixteen focal lengths, whichever is nearer.
    double f = tilt->f, sp = std::sin(tilt->pitch), cp = std::cos(tilt->pitch);
    double hh = v.height / 2, hw = v.width / 2;
    double in_near = f * cp + hh * sp;
    double d_near = in_near > 0 ? f - sp * (f * hh / in_near) : f;
    if (d_near > 16 * f) d_near = f;
    d_near = std::max(d_near, 0.05 * f);
    double in_far = f * cp - hh * sp;
    double d_far = in_far > 0 ? std::min(f - sp * (-hh * f / in_far), 16 * f) : 16 * f;
    for (double d : {d_near, d_far}) {
      double gy = (f - d) / sp, gx = hw * d / f;
      for (double sx : {-gx, gx}) {
        double u = sx * c - gy * s, w = gy * c + sx * s;
        e.expand(v.center_x + u * v.resolution, v.center_y - w * v.resolution);
      }
    }
    return e;
  }
  for (double sx : {0.0, v.width})
    for (double sy : {0.0, v.height}) {
      double dx = sx - v.width / 2, dy = sy - v.height / 2;
      double u = dx * c - dy * s, w = dy * c + dx * s;
      e.expand(v.center_x + u * v.resolution, v.center_y - w * v.resolution);
    }
  return e;
}

std::vector<double> world_copy_shifts(const map::MapProjection* proj, const geom::Extent& box) {
  if (proj || !(box.min_x <= box.max_x) || !std::isfinite(box.min_x) || !std::isfinite(box.max_x)) return {0.0};
  constexpr double kHalf = 20037508.342789244, kWorld = 2 * kHalf;
  // Copy k spans [-half + k·world, half + k·world].
  double lo = std::ceil((box.min_x - kHalf) / kWorld);
  double hi = std::floor((box.max_x + kHalf) / kWorld);
  lo = std::max(lo, -static_cast<double>(kMaxWorldCopies));
  hi = std::min(hi, static_cast<double>(kMaxWorldCopies));
  std::vector<double> out;
  for (double k = lo; k <= hi; ++k) out.push_back(k * kWorld);
  if (out.empty()) out.push_back(0.0);
  return out;
}

geom::Extent view_lon_lat_bounds(const map::Map& m, const RenderView& view) {
  if (m.projection.kind == map::ProjectionSetting::Kind::Globe) return kWorldBox;
  auto proj = cached_map_projection(m);
  geom::Extent x = visible_extent(view);
  bool ordered = x.min_x <= x.max_x && x.min_y <= x.max_y;
  auto to_lon_lat = [&](double px, double py) -> std::optional<std::pair<double, double>> {
    if (proj) {
      auto r = proj->inverse(px, py);
      if (!r) return std::nullopt;
      return std::pair{r->first, r->second};
    }
    if (!std::isfinite(px) || !std::isfinite(py)) return std::nullopt;
    return std::pair{px / kR / kDegToRad, (2 * std::atan(std::exp(py / kR)) - std::numbers::pi / 2) / kDegToRad};
  };
  geom::Extent box;
  for (int j = 0; j <= 8; ++j) {
    double f = ordered ? j * 0.125 : 0.0;
    const std::pair<double, double> pts[] = {{x.min_x + f * (x.max_x - x.min_x), x.min_y},
                                             {x.min_x + f * (x.max_x - x.min_x), x.max_y},
                                             {x.min_x, x.min_y + f * (x.max_y - x.min_y)},
                                             {x.max_x, x.min_y + f * (x.max_y - x.min_y)}};
    for (auto [px, py] : pts) {
      auto ll = to_lon_lat(px, py);
      if (!ll || !std::isfinite(ll->first) || !std::isfinite(ll->second)) return kWorldBox;
      box.expand(ll->first, ll->second);
    }
  }
  for (double pole : {90.0, -90.0}) {
    std::optional<std::pair<double, double>> p;
    if (proj) {
      if (auto r = proj->forward(0, pole)) p = *r;
    } else {
      double lat = std::clamp(pole, -85.05112878, 85.05112878);
      p = std::pair{0.0, std::log(std::tan(std::numbers::pi / 4 + lat * kDegToRad / 2)) * kR};
    }
    if (!p || !std::isfinite(p->first) || !std::isfinite(p->second)) continue;
    if (x.min_x <= p->first && p->first <= x.max_x && x.min_y <= p->second && p->second <= x.max_y) {
      box.min_x = -180;
      box.max_x = 180;
      box.min_y = std::min(box.min_y, pole);
      box.max_y = std::max(box.max_y, pole);
    }
  }
  if (!(box.max_x >= box.min_x) || !(box.max_y >= box.min_y)) return kWorldBox;
  // A Web Mercator view past 180 degrees shows the other side of the world
  // there too: its layers need their features on both sides.
  if (!proj && (box.min_x < -180 || box.max_x > 180)) {
    box.min_x = -180;
    box.max_x = 180;
  }
  return box;
}

const TextMeasure& default_text_measure() {
  static const TextMeasure m = [] {
    TextMeasure t;
    t.widest_line = [](const LabelItem& it) {
      text::FontSelection sel;
      if (it.font) sel.family = static_cast<uint16_t>(*it.font);
      sel.bold = it.bold;
      sel.italic = it.italic;
      return text::widest_line_of(it.text, it.size, sel, it.letter_spacing);
    };
    // The reach of the background as the text drawing draws it, so that no
    // two placed backgrounds overlap.
    t.label_box = [](const LabelItem& it) {
      if (!it.background) return std::pair{0.0f, 0.0f};
      return text::background_reach(to_text_item(it));
    };
    t.cluster_width = [](std::string_view s, float size, bool bold, bool italic) {
      text::FontSelection sel;
      sel.bold = bold;
      sel.italic = italic;
      return text::measure(s, size, sel);
    };
    return t;
  }();
  return m;
}

std::expected<RenderedFrame, std::string> draw_map(map::Map& m, const RenderView& view, bool detail,
                                                   bool keep_recording, const RenderView* label_view) {
  FramePreparation prep;
  prep.view = label_view;
  auto drawn = draw_map(m, view, detail, 0, prep, keep_recording);
  if (!drawn) return std::unexpected(std::move(drawn.error()));
  return std::move(std::get<RenderedFrame>(*drawn));
}

bool is_scene_point_layer(const map::Map& /*map*/, const map::Layer& l) {
  uint64_t count = l.dataset.size();
  if (l.source && l.source->source && l.source->source->paints_completely()) {
    auto total = l.source->source->header().total;
    if (!total) return false;
    count = *total;
  }
  if (count > 50000) return false;
  if (l.raster || l.dataset.geometry_type != data::GeometryKind::Point || l.aggregation || l.graphics || l.mask ||
      l.blend != 0 || !l.line_strokes.empty() || l.marker_rotation || l.symbol_by.angle)
    return false;
  if (const auto* u = std::get_if<map::UniqueRenderer>(&l.renderer.v))
    return u->class_strokes.empty() && u->other_strokes.empty();
  if (const auto* g = std::get_if<map::GraduatedRenderer>(&l.renderer.v)) return g->class_strokes.empty();
  return true;
}

std::expected<FrameResult, std::string> draw_map(map::Map& m, const RenderView& view, bool detail,
                                                 std::uint8_t vector_mode, const FramePreparation& prep,
                                                 bool keep_recording) {
  auto [w, h] = device_size(view);
  // Post-processed pixels cannot be kept as vectors.
  const bool effects = flat_effects_active(m.view.effects, ColourVision::Normal);
  const bool globe = view.globe != nullptr;
  const bool asked_recording = keep_recording;
  // Items for a GPU renderer: a flat view whose pixels need no finishing.
  const bool vector = vector_mode != 0 && is_plain_view(view) && !effects &&
                      m.view.color_vision == map::view::ColorVisionMode::Normal;
  if (effects || globe || vector) keep_recording = false;
  auto canvas = keep_recording ? Canvas::create_recording(w, h) : Canvas::create(w, h);
  if (!canvas) return std::unexpected(text_of(canvas.error()));
  RenderedFrame frame{std::move(*canvas), {}, false, false};
  Canvas& main = frame.canvas;
  VectorOutput vo;
  const double units_per_device_pixel = view.resolution / std::max(view.pixel_ratio, 0.01);
  // Pixels drawn since the last item go before the next vector item.
  auto flush = [&]() -> bool { return flush_raster_item(main.pixmap(), vo.items, vo.raster_drawn); };
  const std::string kNoTarget = "cannot allocate render target";

  auto proj_ptr = cached_map_projection(m);
  const map::MapProjection* proj = proj_ptr.get();
  const std::string proj_id = map::projection_id(m.projection);
  double scale = view.resolution * m.ground_scale_at(view.center_x, view.center_y) / 0.00028;
  // Layers read in place get the features of this view, unless the caller readied them.
  if (prep.kind == FramePreparation::Kind::PrepareHere)
    frame.layers_missing_data = m.prepare_layers_for_view(view_lon_lat_bounds(m, view), scale, detail);
  set_thread_anti_alias(true);

  geom::Extent view_box = visible_extent(view);
  SpriteCache sprites;
  float shapeburst_work = 0;
  DrawContext ctx{&view, static_cast<float>(view.pixel_ratio), m.view.wireframe, true, view_box, &sprites,
                  &shapeburst_work};

  // Backdrop and land.
  bool earth = geom::planet::by_name(m.body).name == "earth";
  BasemapColours colours = basemap_colours(static_cast<Basemap>(m.basemap), earth);
  std::optional<GlobeBackdropKey> globe_key;
  if (globe) {
    const map::GlobeCamera& g = *view.globe;
    GlobeBackdropKey k;
    k.width = w;
    k.height = h;
    k.pixel_ratio = static_cast<float>(view.pixel_ratio);
    k.centre_x = static_cast<float>(g.cx);
    k.centre_y = static_cast<float>(g.middle_y);
    k.radius = static_cast<float>(g.half_width);
    k.vertical_radius = static_cast<float>(g.half_height);
    k.backdrop = pack(colours.backdrop);
    bool dark = static_cast<Basemap>(m.basemap) == Basemap::Midnight || view.frame_option != 0;
    bool stars = view.frame_option != 0 && m.view.effects.stars;
    k.flags = static_cast<uint16_t>((dark ? GlobeBackdropKey::kDarkSpace : 0) | (stars ? GlobeBackdropKey::kStars : 0));
    k.earth = earth ? 1 : 0;
    globe_key = k;
    draw_globe_backdrop(k, main);
  } else if (!vector) {
    // Vector output carries the backdrop as a colour instead.
    main.fill_rect(RectF{0, 0, static_cast<float>(w), static_cast<float>(h)}, solid_paint(colours.backdrop),
                   Affine{});
  }
  if (colours.land != colours.backdrop) {
    std::shared_ptr<const OutlineList> forms = proj ? projected_world_outline(proj_id, proj) : mercator_world_outline();
    const OutlineList& outline = *forms;
    geom::Extent cull = widened(view_box, 0.05);
    Paint land = solid_paint(colours.land);
    std::optional<Outline> coast;
    if (colours.coast.a != 0) coast = Outline{solid_paint(colours.coast), 0.6f};
    for (double shift : globe ? std::vector<double>{0.0} : world_copy_shifts(proj, cull)) {
      WorldCopy copy(ctx, shift);
      geom::Extent copy_cull{cull.min_x - shift, cull.min_y, cull.max_x - shift, cull.max_y};
      for (const data::Geometry& g : outline) {
        const auto* mp = std::get_if<data::MultiPolygon>(&g);
        if (!mp || !overlaps(data::geometry::bbox(g), copy_cull)) continue;
        if (vector) {
          std::vector<data::Polygon> moved = mp->polygons;
          if (shift != 0)
            for (auto& poly : moved)
              for (auto& ring : poly)
                for (auto& p : ring) p.x += shift;
          geom::Extent box = data::geometry::bbox(data::Geometry{data::MultiPolygon{moved}});
          if (!flush()) return std::unexpected(kNoTarget);
          uint32_t coast_colour = coast ? pack(colours.coast) : 0;
          if (mesh_polygons(vo.items, moved, box, pack(colours.land), coast_colour, ctx.symbol_scale,
                            units_per_device_pixel) == kMeshDone)
            continue;
          vo.raster_drawn = true;
        }
        fill_and_outline_polygon(copy.ctx, main, mp->polygons, land, coast);
      }
    }
  }

  // Web tile layers: basemaps under every layer, the others over the layer
  // they are anchored to.
  const auto tile_anchors = m.tile_layer_anchors();
  std::vector<tiles::draw::SymbolCandidate> tile_symbols;
  auto draw_tiles_over = [&](std::optional<uint32_t> anchor) {
    std::vector<size_t> run;
    for (size_t t = 0; t < m.tiles.size(); ++t)
      if (tile_anchors[t] == anchor) run.push_back(t);
    if (run.empty()) return;
    TileDrawOutcome o;
    if (!is_plain_view(view)) {
      // Flat pictures laid onto the sphere or into the tilted view.
      auto lay = globe ? draw_onto_globe : draw_through_strips;
      lay(main, view, [&](Canvas& c, const RenderView& sv) {
        TileDrawOutcome part = draw_tile_layer(c, m, run, sv, proj, false);
        o.pending = o.pending || part.pending;
        for (auto& a : part.attributions)
          if (std::find(o.attributions.begin(), o.attributions.end(), a) == o.attributions.end())
            o.attributions.push_back(std::move(a));
        for (auto& msg : part.messages)
          if (std::find(o.messages.begin(), o.messages.end(), msg) == o.messages.end()) o.messages.push_back(std::move(msg));
      });
    } else {
      o = draw_tile_layer(main, m, run, view, proj);
    }
    for (size_t t : run)
      if (m.tiles[t].drawn()) vo.raster_drawn = true;
    frame.tiles_pending = frame.tiles_pending || o.pending;
    for (auto& a : o.attributions)
      if (std::find(frame.attributions.begin(), frame.attributions.end(), a) == frame.attributions.end())
        frame.attributions.push_back(std::move(a));
    for (auto& msg : o.messages) frame.tile_messages.push_back(std::move(msg));
    tile_symbols.insert(tile_symbols.end(), std::make_move_iterator(o.labels.begin()),
                        std::make_move_iterator(o.labels.end()));
  };
  draw_tiles_over(std::nullopt);

  // Graticule.
  if (graticule_on(m) && colours.graticule.a != 0) {
    auto lines = globe ? globe_graticule(view.resolution) : graticule_in_view(view.resolution, proj);
    if (!lines.empty())
      for (double shift : globe ? std::vector<double>{0.0} : world_copy_shifts(proj, widened(view_box, 0.05))) {
        if (vector) {
          std::vector<data::Line> moved = lines;
          geom::Extent box;
          for (auto& l : moved)
            for (auto& p : l) {
              p.x += shift;
              if (std::isfinite(p.x) && std::isfinite(p.y)) box.expand(p.x, p.y);
            }
          if (box.is_valid()) {
            if (!flush()) return std::unexpected(kNoTarget);
            if (mesh_lines(vo.items, moved, box, pack(colours.graticule), static_cast<float>(view.pixel_ratio),
                           units_per_device_pixel) == kMeshDone)
              continue;
          }
          vo.raster_drawn = true;
        }
        stroke_lines(WorldCopy(ctx, shift).ctx, main, lines, solid_paint(colours.graticule), 0.6f);
      }
  }

  // Drawing order: the back of the list first, lower priorities under higher.
  std::vector<size_t> order(m.layers.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = order.size() - 1 - i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return m.layers[a].priority < m.layers[b].priority; });
  auto hidden = m.layers_hidden_by_groups(scale);
  auto masks = build_layer_masks(m, scale, ctx, proj, proj_id, w, h);
  if (!masks) return std::unexpected(masks.error());
  auto group_opacity = m.layers_in_transparent_groups();
  // Layers readied elsewhere leave their small point layers to the caller's scene.
  std::unordered_set<uint32_t> scene_points;
  if (prep.kind != FramePreparation::Kind::PrepareHere)
    for (const map::Layer& l : m.layers)
      if (is_scene_point_layer(m, l)) scene_points.insert(l.id);

  std::vector<LabelCandidate> candidates;
  std::vector<LabelItem> fixed;
  LayerDrawContext lc;
  lc.scale_denominator = scale;
  lc.projection = proj;
  lc.projection_id = proj_id;
  lc.view = ctx;
  lc.cull = widened(view_box, 0.5);
  lc.map_units_per_pixel = view.resolution / std::max(view.pixel_ratio, 0.01);
  lc.pixels_per_metre = view.pixel_ratio / (view.resolution * m.ground_scale_at(view.center_x, view.center_y));
  if (!std::isfinite(lc.pixels_per_metre)) lc.pixels_per_metre = 0;
  lc.candidates = &candidates;
  lc.fixed_labels = &fixed;
  lc.measure = &default_text_measure();
  const RenderView& lv = prep.view ? *prep.view : view;
  DrawContext label_ctx = ctx;
  label_ctx.view = &lv;
  lc.label_view = &label_ctx;
  // Paused labels: nothing of the label classes is produced, for quick navigation.
  lc.labels_suppressed = m.label_display.paused;
  // The eye sits where a 60-degree field of view spans the view's height.
  lc.view_distance = m.ground_scale_at(view.center_x, view.center_y) * view.resolution * view.height * 0.866;
  const map::MapTextContext text_context = map::MapTextContext::for_map(m, scale);
  lc.text_context = &text_context;
  if (m.view.clip_distance) {
    // The view centre in degrees: by the map's projection, or Web Mercator's formulas.
    std::optional<std::pair<double, double>> c;
    if (proj) {
      if (auto ll = proj->inverse(view.center_x, view.center_y)) c = std::pair{ll->first, ll->second};
    } else {
      c = std::pair{view.center_x / kR / kDegToRad,
                    (2 * std::atan(std::exp(view.center_y / kR)) - std::numbers::pi / 2) / kDegToRad};
    }
    if (c) lc.horizon = Horizon{c->first, c->second, *m.view.clip_distance};
  }

  // A Web Mercator view that reaches past 180 degrees shows every layer again
  // in each world copy it reaches, as it shows the land.
  const std::vector<double> shifts = globe ? std::vector<double>{0.0} : world_copy_shifts(proj, widened(view_box, 0.05));
  // The layer context of one world copy: drawing, culling and labels moved by
  // whole worlds. A copy culls to the view itself (the world it repeats is
  // mostly off the picture) and is drawn into pixels.
  const geom::Extent copy_cull = widened(view_box, 0.05);
  struct LayerCopy {
    WorldCopy view, labels;
    LayerDrawContext lc;
    LayerCopy(const LayerDrawContext& base, const DrawContext& label_base, const geom::Extent& cull, double shift)
        : view(base.view, shift), labels(label_base, shift), lc(base) {
      lc.view = view.ctx;
      lc.label_view = &labels.ctx;
      lc.cull = {cull.min_x - shift, cull.min_y, cull.max_x - shift, cull.max_y};
      lc.vector_output = nullptr;
    }
  };

  uint64_t turn = 0;
  // The tile layers anchored over a layer follow it, whether it is drawn or not.
  struct TilesOver {
    const std::function<void()> draw;
    ~TilesOver() { draw(); }
  };
  for (size_t idx : order) {
    map::Layer& layer = m.layers[idx];
    ++turn;
    TilesOver tiles_over{[&draw_tiles_over, id = layer.id] { draw_tiles_over(id); }};
    if (!layer.visible) continue;
    if (layer.min_scale && *layer.min_scale < scale) continue;
    if (layer.max_scale && *layer.max_scale > scale) continue;
    if (hidden.contains(layer.id)) continue;

    float opacity = std::clamp(1.0f - layer.transparency / 100.0f, 0.0f, 1.0f);
    if (std::isnan(layer.transparency)) opacity = 1;
    if (auto it = group_opacity.find(layer.id); it != group_opacity.end()) opacity *= it->second;
    const Mask* mask = find_layer_mask(*masks, layer.id);
    if (layer.raster && !is_plain_view(view)) {
      // Drawn flat and laid onto the sphere or, strip by strip, into the tilted view.
      std::string failed;
      auto lay = globe ? draw_onto_globe : draw_through_strips;
      lay(main, view, [&](Canvas& c, const RenderView& sv) {
        auto ok = draw_raster_in_frame(c, layer, sv, RasterViewProjection{proj, proj_id}, opacity, RasterBlend::SourceOver,
                                       nullptr);
        if (!ok && failed.empty()) failed = ok.error();
      });
      if (!failed.empty()) return std::unexpected(fmt::format("cannot render layer '{}': {}", layer.name, failed));
      if (!layer.raster->data) frame.layers_missing_data = true;
      vo.raster_drawn = true;
      continue;
    }
    if (layer.raster) {
      for (double shift : shifts) {
        RenderView moved = view;
        moved.center_x -= shift;
        if (auto ok = draw_raster_in_frame(main, layer, shift == 0 ? view : moved, RasterViewProjection{proj, proj_id},
                                           opacity, blend_of_code(layer.blend), mask);
            !ok)
          return std::unexpected(fmt::format("cannot render layer '{}': {}", layer.name, ok.error()));
      }
      if (!layer.raster->data) frame.layers_missing_data = true;
      vo.raster_drawn = true;
      continue;
    }
    bool own_buffer = opacity < 0.999f || mask || layer.blend != 0;

    lc.layer_order = turn;
    lc.direct = !own_buffer;
    lc.opacity = opacity;
    lc.vector_output = vector ? &vo : nullptr;
    if (scene_points.contains(layer.id) ||
        (prep.kind != FramePreparation::Kind::PrepareHere && layer.extrusion &&
         layer.dataset.geometry_type == data::GeometryKind::Polygon)) {
      // Shown by the caller's scene as instances or solids; only its labels come from here.
      collect_layer_labels(lc, layer);
      continue;
    }
    std::optional<Canvas> buffer;
    if (own_buffer) {
      auto b = keep_recording && !mask ? Canvas::create_recording(w, h) : Canvas::create(w, h);
      if (!b) return std::unexpected(std::string("cannot allocate render target"));
      buffer.emplace(std::move(*b));
    }
    Canvas& target = buffer ? *buffer : main;
    auto draw_copies = [&](map::Layer& drawn) -> std::expected<void, std::string> {
      for (double shift : shifts) {
        if (shift == 0) {
          if (auto ok = draw_vector_layer(lc, drawn, target); !ok)
            return std::unexpected(fmt::format("cannot render layer '{}': {}", layer.name, ok.error()));
          continue;
        }
        LayerCopy copy(lc, label_ctx, copy_cull, shift);
        if (auto ok = draw_vector_layer(copy.lc, drawn, target); !ok)
          return std::unexpected(fmt::format("cannot render layer '{}': {}", layer.name, ok.error()));
        vo.raster_drawn = true;
      }
      return {};
    };
    // A thinned view of a source that paints completely: every feature, a batch at a time.
    std::optional<map::Layer> batch_highlights;
    if (const map::SharedSource whole = batch_drawn_source(layer)) {
      std::optional<std::string> draw_failed;
      auto drawn = draw_in_batches(layer, *whole, [&](map::Layer& batch) -> std::expected<void, std::string> {
        auto ok = draw_copies(batch);
        if (!ok) draw_failed = ok.error();
        return ok;
      });
      if (draw_failed) return std::unexpected(std::move(*draw_failed));
      if (!drawn) {
        layer.source->error = drawn.error();
        return std::unexpected(fmt::format("cannot render layer '{}': {}", layer.name, drawn.error()));
      }
      layer.source->error.reset();
      batch_highlights = std::move(*drawn);
    } else if (auto ok = draw_copies(layer); !ok) {
      return std::unexpected(ok.error());
    }
    if (buffer) {
      if (buffer->has_recording()) {
        main.draw_canvas(std::move(*buffer), Affine{}, opacity, blend_mode_of(layer.blend), std::nullopt);
      } else {
        if (mask) {
          // The mask goes into the buffer's pixels, so the result is a plain image.
          auto px = buffer->pixmap().data();
          const auto& cov = mask->coverage;
          for (size_t i = 0; i < cov.size(); ++i)
            for (int k = 0; k < 4; ++k) px[i * 4 + k] = static_cast<uint8_t>((px[i * 4 + k] * cov[i] + 127) / 255);
        }
        main.draw_pixmap(0, 0, buffer->pixmap(), PixmapPaint{opacity, blend_of_code(layer.blend), FilterQuality::Nearest},
                         Affine{});
      }
      vo.raster_drawn = true;
    }
    map::Layer& highlighted = batch_highlights ? *batch_highlights : layer;
    for (double shift : shifts) {
      if (shift == 0) {
        if (auto ok = draw_layer_selection(lc, highlighted, main); !ok) return std::unexpected(ok.error());
        continue;
      }
      LayerCopy copy(lc, label_ctx, copy_cull, shift);
      if (auto ok = draw_layer_selection(copy.lc, highlighted, main); !ok) return std::unexpected(ok.error());
      if (!highlighted.selection.empty()) vo.raster_drawn = true;
    }
  }

  queue_tile_labels(tile_symbols, default_text_measure(), candidates);
  if (globe_key) draw_globe_overlay(*globe_key, main);
  if (!prep.candidates)
    frame.labels = place_labels(std::move(candidates), std::move(fixed), static_cast<float>(lv.width),
                                static_cast<float>(lv.height), false, m.label_display.show_unplaced,
                                default_text_measure());
  if (effects)
    post_process(main.pixmap(), m.view.effects, ColourVision::Normal,
                 [&](double x, double y) { return screen_to_lon_lat(view, proj, x, y); });
  if (vector) {
    if (!flush()) return std::unexpected(kNoTarget);
    size_t pictures = 0;
    for (const SceneItem& it : vo.items) pictures += std::holds_alternative<PixmapItem>(it) ? 1 : 0;
    // A long chain of full-size pictures is no scene: draw the pixels instead.
    if (pictures >= 5) return draw_map(m, view, detail, 0, prep, asked_recording);
    Scene out;
    out.items = std::move(vo.items);
    out.labels = std::move(frame.labels.placed);
    out.unplaced = std::move(frame.labels.unplaced);
    out.attributions = std::move(frame.attributions);
    out.tile_messages = std::move(frame.tile_messages);
    out.backdrop = {colours.backdrop.r / 255.0f, colours.backdrop.g / 255.0f, colours.backdrop.b / 255.0f,
                    colours.backdrop.a / 255.0f};
    out.tiles_pending = frame.tiles_pending;
    out.layers_missing_data = frame.layers_missing_data;
    if (prep.candidates) std::move(candidates.begin(), candidates.end(), std::back_inserter(*prep.candidates));
    return out;
  }
  if (prep.candidates) std::move(candidates.begin(), candidates.end(), std::back_inserter(*prep.candidates));
  return frame;
}

namespace {
std::expected<FrameResult, std::string> render_frame(map::Map& m, const RenderView& view, bool detail,
                                                     bool vector_mode, bool keep_recording);
}

std::expected<RenderedFrame, std::string> render_map(map::Map& m, const RenderView& view, bool detail,
                                                     bool vector_mode, bool keep_recording) {
  if (vector_mode) return std::unexpected(std::string("vector output comes as a scene for a GPU renderer"));
  FrameResult out;
  if (auto ok = render_map(out, m, view, detail, false, keep_recording); !ok) return std::unexpected(ok.error());
  return std::move(std::get<RenderedFrame>(out));
}

std::expected<void, std::string> render_map(FrameResult& out, map::Map& m, const RenderView& view, bool detail,
                                            bool vector_mode, bool keep_recording) {
  auto frame = render_frame(m, view, detail, vector_mode, keep_recording);
  if (!frame) return std::unexpected(std::move(frame.error()));
  out = std::move(*frame);
  return {};
}

namespace {

std::expected<FrameResult, std::string> render_frame(map::Map& m, const RenderView& view, bool detail,
                                                     bool vector_mode, bool keep_recording) {
  RenderView nv = normalise_view(view);
  if (m.projection.kind == map::ProjectionSetting::Kind::Globe) {
    // The globe turns and tilts itself: bearing and pitch go into its camera.
    map::Camera cam;
    cam.center = {nv.center_x, nv.center_y};
    cam.res = nv.resolution;
    cam.bearing = nv.bearing;
    cam.pitch = nv.pitch;
    const map::GlobeCamera g = map::globe_camera(cam, nv.width, nv.height);
    RenderView gv = nv;
    gv.globe = &g;
    return draw_map(m, gv, detail, 0, FramePreparation{}, false);
  }
  // A GPU renderer takes a turned or tilted view as a scene when it can be one.
  if (vector_mode && (nv.bearing != 0 || nv.pitch != 0))
    if (auto scene = draw_tilted_scene(m, nv, detail, false)) return FrameResult{std::move(*scene)};
  // A tilted view is drawn in perspective directly, turned by its bearing.
  if (nv.pitch != 0) return draw_map(m, nv, detail, 0, FramePreparation{}, keep_recording);
  if (nv.bearing == 0) return draw_map(m, view, detail, vector_mode ? 1 : 0, FramePreparation{}, keep_recording);

  // Rotated flat frame: drawn upright on a larger canvas, then turned.
  const double b = nv.bearing * kDegToRad;
  const RenderView upright = upright_view(nv);
  auto drawn = draw_map(m, upright, detail, keep_recording, &nv);
  if (!drawn) return std::unexpected(std::move(drawn.error()));
  auto side = [&](double logical) {
    double d = std::round(logical * nv.pixel_ratio);
    return static_cast<uint32_t>(std::clamp(std::isnan(d) ? 1.0 : d, 1.0, 8192.0));
  };
  uint32_t W = side(nv.width), H = side(nv.height);
  auto out = drawn->canvas.has_recording() ? Canvas::create_recording(W, H) : Canvas::create(W, H);
  if (!out) return std::unexpected(text_of(out.error()));
  double cw = drawn->canvas.width(), ch = drawn->canvas.height();
  double k = (W / std::max(nv.width, 1e-9)) / std::max(cw / std::max(upright.width, 1e-9), 1e-9);
  double cb = std::cos(b), sb = std::sin(b);
  Affine t{static_cast<float>(k * cb), static_cast<float>(-k * sb), static_cast<float>(k * sb),
           static_cast<float>(k * cb), static_cast<float>(W / 2.0 - (cw / 2 * k * cb + ch / 2 * k * sb)),
           static_cast<float>(H / 2.0 + cw / 2 * k * sb - ch / 2 * k * cb)};
  if (drawn->canvas.has_recording()) {
    out->draw_canvas(std::move(drawn->canvas), t, 1.0f, BlendMode::Normal, std::nullopt);
  } else {
    out->draw_pixmap(0, 0, drawn->canvas.pixmap(), PixmapPaint{1.0f, RasterBlend::SourceOver, FilterQuality::Bilinear}, t);
  }
  return RenderedFrame{std::move(*out),          std::move(drawn->labels),       drawn->tiles_pending,
                       drawn->layers_missing_data, std::move(drawn->attributions), std::move(drawn->tile_messages)};
}

}  // namespace

}  // namespace tolvane::render
