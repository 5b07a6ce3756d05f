// Drawing a raster layer: a generated 8192 x 8192 DEM (256 MiB of cells) into
// a 1600 x 900 frame, stretched grey and shaded, at a view showing all of it
// and at a close view; threads as the machine has (at most 8), and one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "data/raster/raster_data.hpp"
#include "map/raster_style.hpp"
#include "render/map/raster_layer.hpp"

namespace {

using namespace tolvane;
namespace dr = tolvane::data::raster;

constexpr uint32_t kSide = 8192;

const dr::RasterData& dem() {
  static const dr::RasterData r = [] {
    std::vector<float> v(size_t(kSide) * kSide);
    for (uint32_t j = 0; j < kSide; ++j)
      for (uint32_t i = 0; i < kSide; ++i)
        v[size_t(j) * kSide + i] = static_cast<float>(1500 + 900 * std::sin(i / 180.0) * std::cos(j / 240.0) +
                                                      0.05 * ((i * 7919u + j * 104729u) % 997));
    // 30 m cells in UTM zone 32N over the Alps.
    auto made = dr::RasterData::from_cells("dem", kSide, kSide, {std::move(v)}, {300000, 5300000, 30, -30},
                                           data::Crs::epsg(32632), -32768.0, dr::ColourModel::grey(), "Float32");
    return std::move(*made);
  }();
  return r;
}

render::RenderView view(double zoom) {
  // The DEM's centre, about 8.5 E 46.7 N, in Web Mercator.
  const double lon = 8.6, lat = 46.67;
  const double x = lon * std::numbers::pi / 180 * 6378137;
  const double y = std::log(std::tan(std::numbers::pi / 4 + lat * std::numbers::pi / 360)) * 6378137;
  return render::RenderView{1600, 900, 1, x, y, 300.0 / zoom, 0, 0, 0};
}

void draw(benchmark::State& state, bool shaded) {
  const auto& r = dem();
  map::RasterStyle style = map::RasterStyle::default_for(r, {});
  if (shaded) style.renderer.v = map::ShadedReliefRenderer{};
  render::RasterDrawOptions o;
  o.threads = static_cast<unsigned>(state.range(1));
  const auto v = view(static_cast<double>(state.range(0)));
  auto canvas = render::Canvas::create(1600, 900);
  for (auto _ : state) {
    canvas->pixmap().fill_transparent();
    auto ok = render::draw_raster_layer(*canvas, r, style, nullptr, v, {}, o);
    if (!ok) state.SkipWithError(ok.error().c_str());
    benchmark::DoNotOptimize(canvas->pixmap().data().data());
  }
  state.SetItemsProcessed(state.iterations() * 1600 * 900);
}

void BM_RasterGreyStretch(benchmark::State& state) { draw(state, false); }
void BM_RasterHillshade(benchmark::State& state) { draw(state, true); }

// Args: zoom (1 shows the whole DEM, 8 a close view), threads (0 the machine's).
BENCHMARK(BM_RasterGreyStretch)->Args({1, 0})->Args({8, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RasterHillshade)->Args({1, 0})->Args({8, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
