#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "map/map.hpp"
#include "render/map/frame.hpp"
#include "render/map/tilted_scene.hpp"

using namespace tolvane;
using namespace tolvane::render;

namespace tilted_scene_test {

constexpr double kEarthRadius = 6378137.0;
constexpr double kRad = std::numbers::pi / 180;
constexpr float kFar = std::numeric_limits<float>::max();

double mercator_y(double lat) { return std::log(std::tan(std::numbers::pi / 4 + lat * kRad / 2)) * kEarthRadius; }

data::MultiPolygon lon_lat_box(double x0, double y0, double x1, double y1) {
  return {{{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}}}};
}

map::Symbol plain(map::Rgba fill, map::Rgba stroke, float width) {
  map::Symbol s;
  s.fill = fill;
  s.stroke = stroke;
  s.stroke_width = width;
  s.size = 6;
  return s;
}

// A map of a few city blocks around (0, 0), seen from 400 x 300 pixels at 2 m a pixel.
struct SceneMap {
  map::Map m = map::Map::create("Blocks");
  RenderView view{400, 300, 1, 0, 0, 2, 0, 45, 0};

  SceneMap() { m.basemap = map::Basemap::Blank; }

  map::Layer& add(data::GeometryKind kind, std::vector<std::pair<data::Geometry, double>> rows, map::Symbol s) {
    data::Dataset d("blocks", kind, {{"höhe", data::FieldType::Double, {}}, {"name", data::FieldType::Text, {}}});
    for (auto& [g, h] : rows) d.push_feature(g, {data::Value(h), data::Value("Parc Montsouris")});
    m.layers.insert(m.layers.begin(), map::Layer::new_for_table(m.allocate_id(), std::move(d)));
    map::Layer& l = m.layers.front();
    l.renderer.v = map::SingleRenderer{s};
    l.labels.enabled = false;
    return l;
  }
  map::Layer& streets() {
    return add(data::GeometryKind::Polyline,
               {{data::MultiLineString{{{{-0.004, 0}, {0.004, 0}}, {{0, -0.004}, {0, 0.004}}}}, 0}},
               plain({}, {90, 90, 90, 255}, 2));
  }
  map::Layer& blocks(bool shadows = false) {
    map::Layer& l = add(data::GeometryKind::Polygon,
                        {{lon_lat_box(-0.001, -0.001, 0.001, 0.001), 30}, {lon_lat_box(0.002, 0.002, 0.003, 0.003), -5}},
                        plain({200, 120, 40, 255}, {60, 30, 10, 255}, 1));
    l.extrusion = map::Extrusion{std::string(R"({"field":"HöHE","shadows":)") + (shadows ? "true" : "false") + "}"};
    return l;
  }

  std::optional<Scene> scene(RenderView v) {
    FrameResult out;
    auto ok = render_map(out, m, v, false, true, false);
    EXPECT_TRUE(ok) << (ok ? "" : ok.error());
    if (auto* s = std::get_if<Scene>(&out)) return std::move(*s);
    EXPECT_TRUE(std::holds_alternative<RenderedFrame>(out));
    return std::nullopt;
  }
};

template <class T>
size_t count_of(const Scene& s) {
  return std::count_if(s.items.begin(), s.items.end(), [](const SceneItem& i) { return std::holds_alternative<T>(i); });
}

terrain::ExtrudedPolygon square_with_hole(bool outer_ccw, bool hole_ccw) {
  std::vector<data::Point> outer{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  std::vector<data::Point> hole{{3, 3}, {7, 3}, {7, 7}, {3, 7}};
  if (!outer_ccw) std::reverse(outer.begin(), outer.end());
  if (!hole_ccw) std::reverse(hole.begin(), hole.end());
  terrain::ExtrudedPolygon p;
  p.outer = {outer};
  p.holes = {hole};
  p.height = 12;
  p.colour = {255, 0, 0, 255};
  return p;
}

// The wall normal of the edge from a to b (either way round), or none.
std::optional<std::pair<float, float>> wall_normal(const SolidItem& s, data::Point a, data::Point b) {
  for (size_t i = 0; i + 3 < s.vertices.size(); ++i) {
    const SolidVertex& v = s.vertices[i];
    const SolidVertex& w = s.vertices[i + 1];
    if (v.kind != 1 || w.kind != 1 || v.z != 0 || w.z != 0) continue;
    bool same = v.x == a.x && v.y == a.y && w.x == b.x && w.y == b.y;
    bool flipped = v.x == b.x && v.y == b.y && w.x == a.x && w.y == a.y;
    if (same || flipped) return std::pair{v.nx, v.ny};
  }
  return std::nullopt;
}


TEST(TiltedScene, WhatKeepsAViewFromBeingAScene) {
  struct Case {
    const char* what;
    double pitch;
    std::function<void(SceneMap&)> set;
    bool applies;
  };
  const Case cases[] = {
      {"plain lines", 45, [](SceneMap& f) { f.streets(); }, true},
      {"globe", 45, [](SceneMap& f) { f.m.projection.kind = map::ProjectionSetting::Kind::Globe; }, false},
      {"brightness", 45, [](SceneMap& f) { f.m.view.effects.brightness = 0.1; }, false},
      {"vignette", 0, [](SceneMap& f) { f.m.view.effects.vignette = true; }, false},
      {"half transparent", 45, [](SceneMap& f) { f.streets().transparency = 50; }, false},
      {"barely transparent", 45, [](SceneMap& f) { f.streets().transparency = 0.05f; }, true},
      {"raster layer", 45, [](SceneMap& f) { f.streets().raster.emplace(); }, false},
      {"raster layer out of scale", 45,
       [](SceneMap& f) {
         map::Layer& l = f.streets();
         l.raster.emplace();
         l.min_scale = 1000;  // the view is at about 1:7,143
       },
       true},
      {"tile layer", 45, [](SceneMap& f) { f.m.tiles.push_back(map::TileLayer{}); }, false},
      {"tile layer outside its time window", 45,
       [](SceneMap& f) {
         f.m.tiles.push_back(map::TileLayer{});
         f.m.tiles.back().out_of_window = true;
       },
       true},
      {"terrain", 45, [](SceneMap& f) { f.m.view.terrain = "{}"; }, false},
      {"blend mode", 45, [](SceneMap& f) { f.streets().blend = 1; }, false},
      {"extrusion when tilted", 45, [](SceneMap& f) { f.blocks(); }, true},
      {"extrusion when only turned", 0, [](SceneMap& f) { f.blocks(); }, false},
  };
  for (const Case& c : cases) {
    SceneMap f;
    c.set(f);
    RenderView v = f.view;
    v.pitch = c.pitch;
    v.bearing = 30;
    EXPECT_EQ(tilted_scene_applies(f.m, v), c.applies) << c.what;
    // The render entry falls back to pixels where it does not apply.
    if (std::string_view(c.what) != "terrain") {
      EXPECT_EQ(f.scene(v).has_value(), c.applies) << c.what;
    }
  }
}

TEST(TiltedScene, TurnedViewIsOneUprightFrame) {
  RenderView turned{800, 600, 2, 0, 0, 2, 90, 0, 0};
  RenderView up = upright_view(turned);
  EXPECT_EQ(up.width, 602);
  EXPECT_EQ(up.height, 802);
  EXPECT_EQ(up.bearing, 0);

  SceneMap f;
  f.streets();
  auto s = f.scene(turned);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->camera.bearing, 90);
  EXPECT_EQ(s->camera.pitch, 0);
  EXPECT_EQ(s->camera.resolution, 2);
  EXPECT_TRUE(s->depth_ranges.empty());
  EXPECT_EQ(count_of<PixmapItem>(*s), 0u);
  EXPECT_GE(count_of<MeshItem>(*s), 1u);
  EXPECT_EQ(s->sky_b[3], 1.0f);
  // The streets' mesh reaches ±0.004° of longitude: 445.28 m from the centre.
  float reach = 0;
  for (const SceneItem& it : s->items)
    if (const auto* mesh = std::get_if<MeshItem>(&it))
      for (const MeshVertex& v : mesh->vertices) reach = std::max(reach, static_cast<float>(std::fabs(v.x + mesh->cx)));
  EXPECT_NEAR(reach, 0.004 * kRad * kEarthRadius + 2, 2.5);  // plus up to half the 2-point width

  // The world's land and graticule at 20 km a pixel are meshes too, no pictures.
  f.m.basemap = map::Basemap::Paper;
  turned.resolution = 20000;
  auto world = f.scene(turned);
  ASSERT_TRUE(world);
  EXPECT_EQ(count_of<PixmapItem>(*world), 0u);
  EXPECT_GT(count_of<MeshItem>(*world), 2u);
  // At 2 m a pixel the land polygons reach past what one mesh may span: drawn as pixels,
  // so the turned view is drawn as pixels too.
  turned.resolution = 2;
  EXPECT_FALSE(f.scene(turned));
}

TEST(TiltedScene, TiltedBandsCarryDepthRangesAndSolids) {
  SceneMap f;
  f.streets();
  f.blocks(true);
  auto s = f.scene(f.view);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->depth_ranges.size(), s->items.size());
  ASSERT_GE(s->items.size(), 3u);
  EXPECT_EQ(s->depth_ranges.front().near, 0.0f);
  EXPECT_EQ(count_of<PixmapItem>(*s), 0u);
  // Band items first, nearest band first; solids last over the whole depth.
  const size_t bands = s->items.size() - 2;
  EXPECT_EQ(s->depth_ranges[bands - 1].far, kFar);
  for (size_t i = 1; i < bands; ++i) EXPECT_LE(s->depth_ranges[i - 1].near, s->depth_ranges[i].near);
  for (size_t i = 0; i + 1 < bands; ++i) EXPECT_LT(s->depth_ranges[i].far, kFar);
  const auto* shadow = std::get_if<SolidItem>(&s->items[bands]);
  const auto* solid = std::get_if<SolidItem>(&s->items[bands + 1]);
  ASSERT_TRUE(shadow && solid);
  EXPECT_EQ(shadow->shadow, 1);
  EXPECT_EQ(solid->shadow, 0);
  for (size_t i = bands; i < s->items.size(); ++i) {
    EXPECT_EQ(s->depth_ranges[i].near, 0.0f);
    EXPECT_EQ(s->depth_ranges[i].far, kFar);
    EXPECT_EQ(s->depth_ranges[i].overlay, 0);
  }
  // Roofs: the 30 m block at 30 map units (1 m a unit on the equator), the -5 m one on the ground;
  // corners where Web Mercator puts ±0.001°.
  const float corner = static_cast<float>(0.001 * kRad * kEarthRadius);
  float top = -1, low = 1e9f, east = 0;
  for (const SolidVertex& v : solid->vertices)
    if (v.kind == 0) {
      top = std::max(top, v.z);
      low = std::min(low, v.z);
      if (v.z > 0) east = std::max(east, v.x);
    }
  EXPECT_FLOAT_EQ(top, 30);
  EXPECT_EQ(low, 0);
  EXPECT_NEAR(east, corner, 1e-3);
  for (const SolidVertex& v : shadow->vertices) {
    EXPECT_EQ(v.kind, 2);
    EXPECT_EQ(v.z, 0);
    EXPECT_NEAR(v.a, 0.23529412f, 1e-7);
  }

  // No shadows asked: no shadow mesh.
  SceneMap g;
  g.blocks(false);
  auto t = g.scene(g.view);
  ASSERT_TRUE(t);
  for (const SceneItem& it : t->items)
    if (const auto* solid_item = std::get_if<SolidItem>(&it)) {
      EXPECT_EQ(solid_item->shadow, 0);
    }
}

TEST(TiltedScene, FarBandsKeepStrokeWidthsOfTheView) {
  // At 4 device pixels a logical one, the far bands are wider than 4096 / 4 pixels and
  // drawn at a lower ratio; their stroke widths are put back to the view's.
  SceneMap f;
  f.add(data::GeometryKind::Polyline,
        {{data::MultiLineString{{{{-0.05, 0}, {0.05, 0}}, {{0, -0.01}, {0, 0.2}}}}, 0}},
        plain({}, {90, 90, 90, 255}, 2));
  RenderView v{1600, 900, 4, 0, 0, 2, 0, 70, 0};
  auto s = f.scene(v);
  ASSERT_TRUE(s);
  std::vector<float> widths;
  for (const SceneItem& it : s->items)
    if (const auto* mesh = std::get_if<MeshItem>(&it))
      for (const MeshVertex& mv : mesh->vertices)
        if (mv.width > 0) widths.push_back(mv.width);
  ASSERT_GT(count_of<MeshItem>(*s), 2u);
  ASSERT_FALSE(widths.empty());
  const auto [lo, hi] = std::minmax_element(widths.begin(), widths.end());
  EXPECT_NEAR(*lo, *hi, 1e-3f);
  EXPECT_NEAR(*hi, 2 * 4, 1e-3f);  // 2 points at 4 device pixels a point
}

TEST(TiltedScene, HeightsInMapUnitsOfTheViewCentre) {
  // At 60° north a Web Mercator unit is half a metre: a 30 m block stands 60 units tall.
  SceneMap f;
  f.m.layers.clear();
  map::Layer& l = f.add(data::GeometryKind::Polygon, {{lon_lat_box(10.0, 59.999, 10.002, 60.001), 30}},
                        plain({10, 20, 30, 255}, {}, 0));
  l.extrusion = map::Extrusion{R"({"field":"höhe"})"};
  RenderView v = f.view;
  v.center_x = 10.001 * kRad * kEarthRadius;
  v.center_y = mercator_y(60);
  auto s = f.scene(v);
  ASSERT_TRUE(s);
  const SolidItem* solid = nullptr;
  for (const SceneItem& it : s->items)
    if (const auto* si = std::get_if<SolidItem>(&it)) solid = si;
  ASSERT_TRUE(solid);
  float top = 0;
  for (const SolidVertex& v2 : solid->vertices) top = std::max(top, v2.z);
  EXPECT_NEAR(top, 60, 0.01);
}

TEST(TiltedScene, SmallPointLayersBecomeInstancesAndLabelsArePlacedOnce) {
  SceneMap f;
  f.streets();
  map::Layer& cafes = f.add(data::GeometryKind::Point,
                            {{data::Point{0.0005, 0.0005}, 1}, {data::Point{-0.0005, 0.0012}, 2}},
                            plain({0, 120, 200, 255}, {255, 255, 255, 255}, 1));
  cafes.selection = {1};
  map::Layer& park = f.add(data::GeometryKind::Polygon, {{lon_lat_box(-0.0004, -0.0016, 0.0004, 0.0024), 0}},
                           plain({120, 200, 120, 255}, {}, 0));
  park.labels.enabled = true;
  park.labels.base.field = "name";
  f.m.label_display.show_unplaced = true;
  auto s = f.scene(f.view);
  ASSERT_TRUE(s);
  ASSERT_EQ(count_of<PointsItem>(*s), 1u);
  const auto& pts = std::get<PointsItem>(s->items.back());
  EXPECT_EQ(s->depth_ranges.back().overlay, 1);
  // Fill and outline for each café, plus a halo for the selected one.
  EXPECT_EQ(pts.instances.size(), 5u);
  const float x = static_cast<float>(0.0005 * kRad * kEarthRadius);
  EXPECT_TRUE(std::any_of(pts.instances.begin(), pts.instances.end(),
                          [&](const PointInstance& p) { return std::fabs(p.x - x) < 1e-3f; }));
  // The park's label, placed in the tilted view.
  size_t named = 0;
  for (const LabelItem& l : s->labels) named += l.text == "Parc Montsouris" ? 1 : 0;
  EXPECT_EQ(named, 1u);
  for (const LabelItem& l : s->unplaced) EXPECT_NE(l.text, "Parc Montsouris");
}

TEST(TiltedScene, ALabelOfferedByTwoBandsIsPlacedOnce) {
  // Bands overlap by a margin; a label point there is offered by both, in the same tilted view.
  map::Map m = map::Map::create("m");
  m.label_display.show_unplaced = true;
  LabelCandidate c;
  c.item.text = "Église Saint-Pierre";
  c.item.x = 120;
  c.item.y = 80;
  c.own_layout.x = 120;
  c.own_layout.y = 80;
  LabelCandidate other = c;
  other.item.text = "Marché";
  other.item.x = other.own_layout.x = 300;
  PlacementResult r = terrain::place_tilted_labels(m, RenderView{400, 300, 1, 0, 0, 2, 0, 45, 0}, {c, other, c});
  ASSERT_EQ(r.placed.size(), 2u);
  EXPECT_TRUE(r.unplaced.empty());
}

TEST(TiltedScene, SolidHeightsAndTheVertexLimit) {
  auto roof_top = [](double h) {
    terrain::ExtrudedPolygon p;
    p.vertices = {{0, 0}, {1, 0}, {0, 1}};
    p.indices = {0, 1, 2};
    p.height = h;
    SolidMeshes m;
    append_solids(m, std::span(&p, 1), 0, 0);
    return m.solid.vertices.front().z;
  };
  EXPECT_EQ(roof_top(-5), 0);
  EXPECT_EQ(roof_top(NAN), 0);
  EXPECT_EQ(roof_top(INFINITY), 0);
  EXPECT_EQ(roof_top(2e9), 1e9f);
  EXPECT_EQ(roof_top(12.5), 12.5f);

  // 15 vertices first (3 roof, 12 wall); then polygons costed at 8 per ring point and
  // 2 per triangle vertex. Rings of one repeated point make no walls.
  terrain::ExtrudedPolygon first;
  first.vertices = {{0, 0}, {1, 0}, {0, 1}};
  first.indices = {0, 1, 2};
  first.outer = {{{0, 0}, {1, 0}, {0, 1}}};
  auto costly = [](size_t ring_points) {
    terrain::ExtrudedPolygon p;
    p.vertices = {{5, 5}};
    p.outer = {std::vector<data::Point>(ring_points, data::Point{5, 5})};
    return p;
  };
  terrain::ExtrudedPolygon bad_index = first;
  bad_index.indices = {0, 1, 3};
  std::vector<terrain::ExtrudedPolygon> polys{first, costly(499'998), bad_index, costly(499'997)};
  terrain::ExtrudedPolygon last = first;
  last.outer = {{{0, 0}, {2, 0}, {2, 2}, {0, 2}}};
  polys.push_back(last);
  SolidMeshes m;
  append_solids(m, polys, 0, 0);
  // 15 + 1 (the second costly one: 15 + 3,999,978 stays under the limit) + 3 + 16.
  EXPECT_EQ(m.solid.vertices.size(), 35u);
  EXPECT_EQ(m.solid.indices.size(), 3u + 3 * 6 + 3 + 4 * 6);
  for (uint32_t i : m.solid.indices) EXPECT_LT(i, m.solid.vertices.size());
  EXPECT_TRUE(m.shadow.vertices.empty());
}

TEST(TiltedScene, WallNormalsFaceAwayFromTheSolid) {
  // A 10 x 10 square with a 4 x 4 hole: outside the south edge is south, and at the
  // hole's south edge (y = 3) the wall faces north into the hole, whatever the windings.
  for (bool outer_ccw : {true, false})
    for (bool hole_ccw : {true, false}) {
      terrain::ExtrudedPolygon p = square_with_hole(outer_ccw, hole_ccw);
      SolidMeshes m;
      append_solids(m, std::span(&p, 1), 0, 0);
      EXPECT_EQ(m.solid.vertices.size(), 32u);
      struct Edge {
        data::Point a, b;
        float nx, ny;
      };
      const Edge edges[] = {{{0, 0}, {10, 0}, 0, -1}, {{10, 0}, {10, 10}, 1, 0},  {{0, 10}, {0, 0}, -1, 0},
                            {{3, 3}, {7, 3}, 0, 1},   {{7, 3}, {7, 7}, -1, 0},   {{3, 7}, {3, 3}, 1, 0}};
      for (const Edge& e : edges) {
        auto n = wall_normal(m.solid, e.a, e.b);
        ASSERT_TRUE(n) << e.a.x << "," << e.a.y;
        EXPECT_FLOAT_EQ(n->first + 0.0f, e.nx) << outer_ccw << hole_ccw << " edge " << e.a.x << "," << e.a.y;
        EXPECT_FLOAT_EQ(n->second + 0.0f, e.ny) << outer_ccw << hole_ccw << " edge " << e.a.x << "," << e.a.y;
      }
      // Every wall: ground then top, the top flagged.
      for (const SolidVertex& v : m.solid.vertices) EXPECT_EQ(v.top, v.z > 0 ? 1.0f : 0.0f);
    }
}

TEST(TiltedScene, FlatFramesAsItemsGiveUpAfterFivePictures) {
  // Each half-transparent layer is drawn into pixels, and an opaque one over it
  // is meshed, so every transparent layer leaves one picture.
  for (int pictures : {4, 5}) {
    SceneMap f;
    for (int i = 0; i < pictures; ++i) {
      f.streets().transparency = 50;
      f.streets();
    }
    RenderView flat = f.view;
    flat.pitch = 0;
    FrameResult out;
    ASSERT_TRUE(render_map(out, f.m, flat, false, true, false));
    if (pictures == 4) {
      ASSERT_TRUE(std::holds_alternative<Scene>(out));
      EXPECT_EQ(count_of<PixmapItem>(std::get<Scene>(out)), 4u);
      EXPECT_EQ(count_of<MeshItem>(std::get<Scene>(out)), 4u);
    } else {
      EXPECT_TRUE(std::holds_alternative<RenderedFrame>(out));
    }
  }
}

}  // namespace tilted_scene_test
