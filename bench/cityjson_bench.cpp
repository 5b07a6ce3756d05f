// CityJSON reading: a generated district of 20,000 LoD 2.2 buildings (box
// solids with ground, roof and wall semantics, a part under every tenth) in
// RD New, read into footprint layers. Reports objects per second and the
// peak resident memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

#include <fmt/format.h>

#include "data/formats/cityjson/read.hpp"

namespace {

constexpr int kBuildings = 20'000;

// With semantics every footprint is its ground face; without, the faces seen
// from above are united (GEOS) under the model's work budget.
std::string make_district(bool semantics) {
  {
    std::string vertices, objects;
    for (int b = 0; b < kBuildings; ++b) {
      // 8 m x 10 m houses on a 15 m grid, 6 to 14 m high, in millimetres.
      const int x = (b % 200) * 15000, y = (b / 200) * 15000, h = 6000 + (b % 9) * 1000;
      for (int z : {0, h})
        vertices += fmt::format("{}[{},{},{}],[{},{},{}],[{},{},{}],[{},{},{}]", vertices.empty() ? "" : ",", x, y, z,
                                x + 8000, y, z, x + 8000, y + 10000, z, x, y + 10000, z);
      const int v = b * 8;
      objects += fmt::format(
          R"({}"NL.IMBAG.Pand.{}":{{"type":"Building","attributes":{{"bouwjaar":{},"status":"Pand in gebruik"}},)"
          R"("geometry":[{{"type":"Solid","lod":"2.2","boundaries":[[[[{},{},{},{}]],[[{},{},{},{}]],[[{},{},{},{}]],)"
          R"([[{},{},{},{}]],[[{},{},{},{}]],[[{},{},{},{}]]]]{}}}]{}}})",
          b ? "," : "", b, 1900 + b % 120, v, v + 3, v + 2, v + 1, v + 4, v + 5, v + 6, v + 7, v, v + 1, v + 5, v + 4,
          v + 1, v + 2, v + 6, v + 5, v + 2, v + 3, v + 7, v + 6, v + 3, v, v + 4, v + 7,
          semantics ? R"(,"semantics":{"surfaces":[{"type":"GroundSurface"},{"type":"RoofSurface"},)"
                      R"({"type":"WallSurface"}],"values":[[0,1,2,2,2,2]]})"
                    : "",
          b % 10 == 1 ? fmt::format(R"(,"parents":["NL.IMBAG.Pand.{}"])", b - 1) : std::string());
    }
    return fmt::format(R"({{"type":"CityJSON","version":"2.0","metadata":{{"referenceSystem":"EPSG:7415"}},)"
                       R"("transform":{{"scale":[0.001,0.001,0.001],"translate":[85000,446000,0]}},)"
                       R"("vertices":[{}],"CityObjects":{{{}}}}})",
                       vertices, objects);
  }
}

const std::string& district(bool semantics) {
  static const std::string with = make_district(true), without = make_district(false);
  return semantics ? with : without;
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_CityJsonRead(benchmark::State& state) {
  const std::string& text = district(state.range(0) != 0);
  long before = peak_rss_kib();
  size_t features = 0;
  for (auto _ : state) {
    auto layers = tolvane::data::cityjson::read_city_model("delft.city.json", text, std::nullopt, false);
    if (!layers) {
      state.SkipWithError(layers.error().fmt().c_str());
      return;
    }
    features = 0;
    for (const auto& l : *layers) features += l.dataset.size();
    benchmark::DoNotOptimize(layers);
  }
  state.counters["objects/s"] =
      benchmark::Counter(static_cast<double>(kBuildings) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["file_MiB"] = static_cast<double>(text.size()) / 1048576.0;
  state.counters["features"] = static_cast<double>(features);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
  state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024.0;
}
BENCHMARK(BM_CityJsonRead)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
