// Where clauses tested per feature (definition queries, display filters) and
// the sanitiser run on every notice: both sit on hot paths.
#include <benchmark/benchmark.h>

#include <string>

#include "data/dataset.hpp"
#include "data/diagnostics/sanitize.hpp"
#include "data/query/evaluate.hpp"

using namespace tolvane::data;

static Dataset make(size_t n) {
  Dataset d("b", GeometryKind::Point, {{"pop", FieldType::Integer, {}}, {"name", FieldType::Text, {}}});
  for (size_t i = 0; i < n; ++i)
    d.push_feature(Point{double(i), double(i)}, {Value{int64_t(i % 1000)}, Value{"city " + std::to_string(i)}});
  return d;
}

static void BM_WhereClause(benchmark::State& state) {
  Dataset d = make(200000);
  auto e = query::parse_expression("pop > 500 AND name LIKE 'city 1%' OR pop IN (1, 2, 3)", d);
  std::optional<double> no_scale;
  for (auto _ : state) {
    size_t hits = 0;
    for (uint64_t i = 0; i < d.size(); ++i)
      hits += query::test_predicate(query::EvalContext{d, no_scale, i}, *e) == query::Truth::True;
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * 200000);
}
BENCHMARK(BM_WhereClause);

static void BM_Sanitize(benchmark::State& state) {
  std::string text;
  while (text.size() < 8000)
    text += "GET https://tiles.example.com/1/2/3.png failed: HTTP 503 from server \"edge\" (retry 2); ";
  for (auto _ : state) benchmark::DoNotOptimize(diagnostics::sanitize(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Sanitize);
