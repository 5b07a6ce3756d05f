// Per-vertex costs of the coordinate paths readers and the renderer run:
// a library projection, the own world formulas, antimeridian splitting and
// level-of-detail thinning. Data is generated here.
#include <benchmark/benchmark.h>

#include <cmath>

#include "data/crs/projection.hpp"
#include "map/antimeridian/split.hpp"
#include "map/projection/map_projection.hpp"
#include "map/source/render_lod.hpp"

using namespace tolvane;

namespace {

data::Line wavy_line(size_t n) {
  data::Line l;
  l.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / static_cast<double>(n);
    l.push_back({100 + 160 * t, 40 * std::sin(t * 50)});
  }
  return l;
}

void BM_UtmForward(benchmark::State& state) {
  auto p = data::Crs::epsg(32633).projection();
  double lon = 10;
  for (auto _ : state) {
    auto r = p->forward(lon, 52);
    benchmark::DoNotOptimize(r);
    lon = lon > 20 ? 10 : lon + 1e-3;
  }
}
BENCHMARK(BM_UtmForward);

void BM_RobinsonForwardInverse(benchmark::State& state) {
  auto p = map::MapProjection::cached("robinson");
  for (auto _ : state) {
    auto xy = p->forward(123.4, 45.6);
    auto ll = p->inverse(xy->first, xy->second);
    benchmark::DoNotOptimize(ll);
  }
}
BENCHMARK(BM_RobinsonForwardInverse);

void BM_SplitLineAtSeam(benchmark::State& state) {
  data::MultiLineString g{{wavy_line(static_cast<size_t>(state.range(0)))}};
  auto margin = [](double) { return 0.0; };
  for (auto _ : state) benchmark::DoNotOptimize(map::antimeridian::split_geometry(g, 0, margin));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SplitLineAtSeam)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_ThinLine(benchmark::State& state) {
  auto line = wavy_line(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(map::render_lod::thin_line(line, 0.01));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ThinLine)->Arg(100000);

}  // namespace
