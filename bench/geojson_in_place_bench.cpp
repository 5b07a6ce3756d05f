// The one-pass index of a GeoJSON collection read in place: 200,000 points with
// five attributes (about 38 MB, non-ASCII names included), scanned from memory
// and through the streamed scan's 1 MiB buffer. Reports bytes per second.
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "data/formats/geojson/in_place.hpp"

namespace {

const std::string& points_text() {
  static const std::string text = [] {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> lon(-180, 180), lat(-90, 90), v(0, 1000);
    std::string s = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < 200'000; ++i) {
      if (i) s += ",\n";
      s += fmt::format(
          R"({{"type":"Feature","properties":{{"id":{},"name":"Städte {}","value":{:.3f},"flag":{},"code":"C{}"}},)"
          R"("geometry":{{"type":"Point","coordinates":[{:.6f},{:.6f}]}}}})",
          i, i, v(rng), i % 2 ? "true" : "false", i % 97, lon(rng), lat(rng));
    }
    return s + "]}";
  }();
  return text;
}

template <class Scan>
void scan(benchmark::State& state, Scan&& run) {
  const std::string& text = points_text();
  for (auto _ : state) {
    auto index = run(text);
    if (!index || index->entries.size() != 200'000) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(index);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_InPlaceScanInMemory(benchmark::State& state) {
  scan(state, [](const std::string& t) { return tolvane::data::geojson::scan_collection_text(t); });
}
BENCHMARK(BM_InPlaceScanInMemory)->Unit(benchmark::kMillisecond);

void BM_InPlaceScanStreamed(benchmark::State& state) {
  scan(state, [](const std::string& t) { return tolvane::data::geojson::scan_collection_stream(std::string_view(t)); });
}
BENCHMARK(BM_InPlaceScanStreamed)->Unit(benchmark::kMillisecond);

}  // namespace
