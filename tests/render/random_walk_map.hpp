// A whole-world map of random-walk lines over polygons with holes: the busy
// map the parallel and block-by-block drawing checks compare pixels on.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

#include "map/map.hpp"

namespace tolvane::render::test_maps {

struct RandomWalkMap {
  uint32_t seed = 7;
  int lines = 40000;
  double step = 0.4;        // largest move of a line's vertex, in degrees
  int ring_points = 400;    // points of each polygon ring
  int antimeridian_every = 0;  // every n-th line starts at 179.5° and walks east across the antimeridian
};

inline map::Map random_walk_map(const RandomWalkMap& o) {
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  m.graticule.settings = "off";
  std::mt19937 rng(o.seed);
  std::uniform_real_distribution<double> lon(-178, 178), lat(-80, 80), step(-o.step, o.step);
  data::Dataset lines("lines", data::GeometryKind::Polyline, {{"id", data::FieldType::Integer, {}}});
  for (int i = 0; i < o.lines; ++i) {
    const bool across = o.antimeridian_every > 0 && i % o.antimeridian_every == 0;
    data::Line l;
    double x = across ? 179.5 : lon(rng), y = lat(rng);
    for (int k = 0; k < 6 + i % 12; ++k) l.push_back({x += across ? 0.2 : step(rng), y += step(rng)});
    lines.push_feature(data::MultiLineString{{l}}, {data::Value(int64_t(i))});
  }
  data::Dataset polygons("polygons", data::GeometryKind::Polygon, {{"id", data::FieldType::Integer, {}}});
  for (int i = 0; i < 300; ++i) {
    const double cx = lon(rng), cy = lat(rng) * 0.9, r = 2 + i % 5;
    data::Line outer, hole;
    for (int k = 0; k <= o.ring_points; ++k) {
      const double a = 2 * M_PI * (k % o.ring_points) / o.ring_points;
      const double rr = r * (0.8 + 0.2 * std::sin(7 * a));
      outer.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
      hole.push_back({cx + 0.3 * r * std::cos(-a), cy + 0.3 * r * std::sin(-a)});
    }
    polygons.push_feature(data::MultiPolygon{{{outer, hole}}}, {data::Value(int64_t(i))});
  }
  auto add = [&](data::Dataset d, map::Rgba fill, map::Rgba stroke, float width) {
    m.layers.insert(m.layers.begin(), map::Layer::new_for_table(m.allocate_id(), std::move(d)));
    map::Symbol s;
    s.fill = fill;
    s.stroke = stroke;
    s.stroke_width = width;
    m.layers.front().renderer = map::Renderer{map::SingleRenderer{s}};
    m.layers.front().labels.enabled = false;
  };
  add(std::move(polygons), {143, 179, 217, 200}, {51, 72, 94, 255}, 0.5f);
  add(std::move(lines), {0, 0, 0, 0}, {200, 40, 40, 160}, 0.7f);
  return m;
}

}  // namespace tolvane::render::test_maps
