// Hot paths of the symbology: class breaks over many values (natural breaks
// samples at most 1000), the per-feature style with expression overrides, and
// ramp sampling as raster colour tables use it.
#include <random>

#include <benchmark/benchmark.h>

#include "map/symbology/ramp.hpp"
#include "map/symbology/symbol_by.hpp"

namespace {

using namespace tolvane;

std::vector<double> sorted_values(size_t n) {
  std::mt19937_64 rng(42);
  std::lognormal_distribution<double> dist(3.0, 1.0);
  std::vector<double> v(n);
  for (auto& x : v) x = dist(rng);
  std::sort(v.begin(), v.end());
  return v;
}

void BM_ClassBreaks(benchmark::State& state) {
  auto v = sorted_values(static_cast<size_t>(state.range(0)));
  auto method = static_cast<map::ClassMethod>(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(map::symbology::class_breaks(v, 7, method));
}
BENCHMARK(BM_ClassBreaks)->Args({100000, 0})->Args({100000, 2})->Args({100000, 4});

void BM_FeatureStyle(benchmark::State& state) {
  data::Dataset table("b", data::GeometryKind::Point,
                      {data::Field{"v", data::FieldType::Double, {}}, data::Field{"c", data::FieldType::Text, {}}});
  const size_t n = 100000;
  for (size_t i = 0; i < n; ++i)
    table.push_feature(data::Point{0, 0}, {data::Value(double(i % 97)), data::Value(i % 2 ? "#ff0000" : "0,0,255")});
  auto r = *map::Renderer::graduated_for_field(table, {}, "v", 7, map::ClassMethod::Quantile,
                                              map::Ramp(map::BuiltInRamp::Viridis), map::Symbol{});
  map::SymbolBy by;
  by.size = "v / 4";
  by.fill = "c";
  map::StyledLayer layer{&table, false, &r, &by, nullptr, nullptr, nullptr, {}};
  for (auto _ : state) {
    auto ctx = map::SymbolBy::compile(layer, true, 25000);
    for (size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(map::symbology::feature_style(ctx, i));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_FeatureStyle)->Unit(benchmark::kMillisecond);

void BM_RampColourTable(benchmark::State& state) {
  auto ramp = *map::Ramp::by_name("terrain");
  for (auto _ : state)
    for (int i = 0; i < 256; ++i) benchmark::DoNotOptimize(ramp.color_at(i / 255.0));
}
BENCHMARK(BM_RampColourTable);

}  // namespace
