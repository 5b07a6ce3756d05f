// Building a dataset and summarising a field: the first steps of every read and
// of unique-value styling.
#include <benchmark/benchmark.h>

#include "data/dataset.hpp"

using namespace tolvane::data;

static Dataset make(size_t n) {
  Dataset d("b", GeometryKind::Point, {{"v", FieldType::Integer, {}}});
  for (size_t i = 0; i < n; ++i)
    d.push_feature(Point{double(i), double(i)}, {Value{int64_t(i % 1000)}});
  return d;
}

static void BM_PushFeature(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(make(static_cast<size_t>(state.range(0))));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PushFeature)->Arg(200000);

static void BM_DistinctValues(benchmark::State& state) {
  Dataset d = make(200000);
  for (auto _ : state) benchmark::DoNotOptimize(d.distinct_values(0, {}, 64));
  state.SetItemsProcessed(state.iterations() * 200000);
}
BENCHMARK(BM_DistinctValues);
