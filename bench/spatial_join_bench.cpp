// Spatial Join and Summarize Within of 1,000,000 points into 5,000 district
// polygons (irregular rings of 48 vertices, every seventh with a courtyard),
// over the extent of Switzerland. Peak memory is reported as a counter.
#include <sys/resource.h>

#include <cmath>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "analysis/registry.hpp"
#include "analysis/tool.hpp"

namespace {

using namespace tolvane;

struct Lcg {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  double next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return double(s >> 11) / 9007199254740992.0;
  }
};

constexpr double kX0 = 5.95, kY0 = 45.82, kX1 = 10.49, kY1 = 47.81;

data::Dataset districts() {
  data::Dataset ds("Bezirke", data::GeometryKind::Polygon,
                   {{"id", data::FieldType::Integer, std::nullopt}, {"name", data::FieldType::Text, std::nullopt}});
  Lcg rng;
  const int cols = 100, rows = 50;
  const double w = (kX1 - kX0) / cols, h = (kY1 - kY0) / rows;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      double cx = kX0 + (c + 0.5) * w, cy = kY0 + (r + 0.5) * h;
      data::Ring ring;
      for (int k = 0; k < 48; ++k) {
        double a = 2 * M_PI * k / 48;
        // A square-ish outline that wobbles, reaching a little into the neighbours.
        double rx = w * (0.52 + 0.06 * rng.next()), ry = h * (0.52 + 0.06 * rng.next());
        double sq = 1 / std::max(std::fabs(std::cos(a)), std::fabs(std::sin(a)));
        ring.push_back({cx + rx * std::cos(a) * std::min(sq, 1.3), cy + ry * std::sin(a) * std::min(sq, 1.3)});
      }
      ring.push_back(ring.front());
      data::Polygon poly{ring};
      if ((r * cols + c) % 7 == 0)
        poly.push_back({{cx - w * 0.1, cy - h * 0.1}, {cx + w * 0.1, cy - h * 0.1}, {cx + w * 0.1, cy + h * 0.1},
                        {cx - w * 0.1, cy + h * 0.1}, {cx - w * 0.1, cy - h * 0.1}});
      ds.push_feature(data::MultiPolygon{{poly}}, {int64_t{r * cols + c}, "Bezirk " + std::to_string(r * cols + c)});
    }
  return ds;
}

data::Dataset addresses(size_t n) {
  data::Dataset ds("Adressen", data::GeometryKind::Point, {{"hausnr", data::FieldType::Integer, std::nullopt}});
  Lcg rng{0x243F6A8885A308D3ull};
  std::vector<data::Feature> rows(n);
  for (size_t i = 0; i < n; ++i)
    rows[i] = data::Feature{i + 1, data::Point{kX0 + rng.next() * (kX1 - kX0), kY0 + rng.next() * (kY1 - kY0)},
                            {int64_t(i % 200)}};
  ds.set_features(std::move(rows));
  return ds;
}

struct Provider : analysis::InputProvider {
  data::Dataset polygons = districts();
  data::Dataset points = addresses(1'000'000);
  const data::Dataset* layer_by_name(std::string_view name) const override {
    return name == "Bezirke" ? &polygons : name == "Adressen" ? &points : nullptr;
  }
};

const Provider& provider() {
  static Provider p;
  return p;
}

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

void BM_SpatialJoinPointsIntoDistricts(benchmark::State& state) {
  const auto& p = provider();
  size_t rows = 0;
  for (auto _ : state) {
    auto r = analysis::run("spatialJoin", p, {{"target", "Adressen"}, {"join", "Bezirke"}});
    if (!r) state.SkipWithError(r.error().c_str());
    else rows = r->output.dataset.size();
  }
  state.counters["rows"] = double(rows);
  state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_SpatialJoinPointsIntoDistricts)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SummarizeWithinDistricts(benchmark::State& state) {
  const auto& p = provider();
  for (auto _ : state) {
    auto r = analysis::run("countPoints", p,
                           {{"polygons", "Bezirke"}, {"points", "Adressen"}, {"statistics", R"([{"field": "hausnr", "statistic": "MEAN"}])"}});
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_SummarizeWithinDistricts)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
