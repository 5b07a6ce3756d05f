// The map renderer's main cost: a flat frame of 1600 x 900 pixels over dense
// point, line and polygon layers generated here (200k points, 50k lines, 20k
// polygons), drawn from warm view caches as repeated frames are.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "map/map.hpp"
#include "render/map/frame.hpp"

using namespace tolvane;

namespace {

map::Map make_map() {
  map::Map m = map::Map::create("bench");
  m.basemap = map::Basemap::Blank;
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> lon(-60, 60), lat(-40, 40), step(-0.3, 0.3);

  data::Dataset pts("points", data::GeometryKind::Point, {});
  for (int i = 0; i < 200000; ++i) pts.push_feature(data::Point{lon(rng), lat(rng)}, {});
  data::Dataset lines("lines", data::GeometryKind::Polyline, {});
  for (int i = 0; i < 50000; ++i) {
    data::Line l;
    double x = lon(rng), y = lat(rng);
    for (int k = 0; k < 8; ++k) {
      l.push_back({x, y});
      x += step(rng);
      y += step(rng);
    }
    lines.push_feature(data::MultiLineString{{std::move(l)}}, {});
  }
  data::Dataset polys("polygons", data::GeometryKind::Polygon, {});
  for (int i = 0; i < 20000; ++i) {
    double x = lon(rng), y = lat(rng), r = 0.05 + std::fabs(step(rng));
    data::Ring ring;
    for (int k = 0; k <= 12; ++k) {
      double a = k * 2 * 3.141592653589793 / 12;
      ring.push_back({x + r * std::cos(a), y + r * std::sin(a)});
    }
    ring.back() = ring.front();
    polys.push_feature(data::MultiPolygon{{{std::move(ring)}}}, {});
  }
  for (auto* d : {&polys, &lines, &pts}) {
    uint32_t id = m.allocate_id();
    m.layers.insert(m.layers.begin(), map::Layer::new_for_table(id, std::move(*d)));
    m.layers.front().labels.enabled = false;
  }
  return m;
}

}  // namespace

static void BM_RenderFlatFrame(benchmark::State& state) {
  map::Map m = make_map();
  // 1600 x 900 over about 130 degrees of longitude.
  render::RenderView view{1600, 900, 1, 0, 0, 130.0 * 111319.49 / 1600, 0, 0, 0};
  (void)render::render_map(m, view, false, false, false);  // fills the view caches, as a first frame does
  for (auto _ : state) {
    auto f = render::render_map(m, view, false, false, false);
    if (!f) state.SkipWithError(f.error().c_str());
    benchmark::DoNotOptimize(f);
  }
  state.SetItemsProcessed(state.iterations() * 270000);
}
BENCHMARK(BM_RenderFlatFrame)->Unit(benchmark::kMillisecond);

static void BM_RenderFlatFrameZoomedOut(benchmark::State& state) {
  map::Map m = make_map();
  // The whole world on the canvas: most features are smaller than a pixel.
  render::RenderView view{1600, 900, 1, 0, 0, 360.0 * 111319.49 / 1600, 0, 0, 0};
  (void)render::render_map(m, view, false, false, false);
  for (auto _ : state) {
    auto f = render::render_map(m, view, false, false, false);
    if (!f) state.SkipWithError(f.error().c_str());
    benchmark::DoNotOptimize(f);
  }
  state.SetItemsProcessed(state.iterations() * 270000);
}
BENCHMARK(BM_RenderFlatFrameZoomedOut)->Unit(benchmark::kMillisecond);
