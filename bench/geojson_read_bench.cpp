// GeoJSON reading, the first step of every render: a FeatureCollection of
// 200,000 points with five attributes, and one of 20,000 polygons, read whole.
// Reports bytes per second of GeoJSON text.
#include <cmath>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "data/formats/geojson/read.hpp"

namespace {

std::string points_text(int n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> lon(-180, 180), lat(-90, 90), v(0, 1000);
  std::string s = R"({"type":"FeatureCollection","features":[)";
  for (int i = 0; i < n; ++i) {
    if (i) s += ",\n";
    s += fmt::format(
        R"({{"type":"Feature","properties":{{"id":{},"name":"place {}","value":{:.3f},"flag":{},"code":"C{}"}},)"
        R"("geometry":{{"type":"Point","coordinates":[{:.6f},{:.6f}]}}}})",
        i, i, v(rng), i % 2 ? "true" : "false", i % 97, lon(rng), lat(rng));
  }
  return s + "]}";
}

std::string polygons_text(int n) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> lon(-170, 170), lat(-80, 80);
  std::string s = R"({"type":"FeatureCollection","features":[)";
  for (int i = 0; i < n; ++i) {
    if (i) s += ",\n";
    double cx = lon(rng), cy = lat(rng);
    std::string ring;
    for (int k = 0; k <= 32; ++k) {
      double a = 2 * 3.141592653589793 * (k % 32) / 32;
      if (k) ring += ',';
      ring += fmt::format("[{:.6f},{:.6f}]", cx + std::cos(a), cy + std::sin(a));
    }
    s += fmt::format(R"({{"type":"Feature","properties":{{"id":{},"name":"area {}"}},)"
                     R"("geometry":{{"type":"Polygon","coordinates":[[{}]]}}}})",
                     i, i, ring);
  }
  return s + "]}";
}

void read(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto layer = tolvane::data::geojson::read_text(text, "bench");
    benchmark::DoNotOptimize(layer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_GeoJsonPoints200k(benchmark::State& state) {
  static const std::string text = points_text(200'000);
  read(state, text);
}
BENCHMARK(BM_GeoJsonPoints200k)->Unit(benchmark::kMillisecond);

void BM_GeoJsonPolygons20k(benchmark::State& state) {
  static const std::string text = polygons_text(20'000);
  read(state, text);
}
BENCHMARK(BM_GeoJsonPolygons20k)->Unit(benchmark::kMillisecond);

}  // namespace
