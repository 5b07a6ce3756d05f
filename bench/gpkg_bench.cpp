// GeoPackage tables: export of 200,000 points, a whole read, and a view of
// about 1% of them through the R-tree (the envelope test spares the WKB
// decoding of rows outside the view).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include <benchmark/benchmark.h>

#include "data/formats/gpkg/source.hpp"
#include "data/formats/gpkg/write.hpp"

namespace {

using namespace tolvane::data;
namespace fs = std::filesystem;

constexpr int kPoints = 200'000;

Dataset points() {
  Dataset d("poi", GeometryKind::Point, {{"name", FieldType::Text, std::nullopt}, {"rank", FieldType::Integer, std::nullopt}});
  auto& f = d.features_mut();
  f.reserve(kPoints);
  for (int64_t i = 0; i < kPoints; ++i) {
    const double x = 5.9 + 4.6 * ((i * 7919) % kPoints) / kPoints;  // across Switzerland
    const double y = 45.8 + 2.0 * ((i * 104729) % kPoints) / kPoints;
    f.push_back(Feature{static_cast<uint64_t>(i + 1), Point{x, y}, {Value("Ort " + std::to_string(i)), Value(int64_t{i % 100})}});
  }
  return d;
}

fs::path file_once() {
  static fs::path p = [] {
    fs::path path = fs::temp_directory_path() / ("tolvane-gpkg-bench-" + std::to_string(::getpid()) + ".gpkg");
    fs::remove(path);
    if (auto r = gpkg_write::write_dataset(points(), path, Crs::wgs84()); !r) {
      std::fprintf(stderr, "%s\n", r.error().fmt().c_str());
      std::exit(1);
    }
    return path;
  }();
  return p;
}

std::unique_ptr<gpkg::GpkgSource> open_source() {
  auto c = gpkg::open_read_only(file_once().string());
  auto t = c ? gpkg::open_table(std::move(*c), std::nullopt, std::nullopt)
             : std::expected<std::unique_ptr<gpkg::GpkgSource>, DataError>(std::unexpected(c.error()));
  if (!t) {
    std::fprintf(stderr, "%s\n", t.error().fmt().c_str());
    std::exit(1);
  }
  return std::move(*t);
}

void BM_GpkgExport(benchmark::State& state) {
  Dataset d = points();
  fs::path path = fs::temp_directory_path() / ("tolvane-gpkg-bench-w-" + std::to_string(::getpid()) + ".gpkg");
  for (auto _ : state) {
    fs::remove(path);
    auto r = gpkg_write::write_dataset(d, path, Crs::wgs84());
    benchmark::DoNotOptimize(r);
  }
  fs::remove(path);
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_GpkgWholeRead(benchmark::State& state) {
  auto s = open_source();
  for (auto _ : state) {
    auto r = gpkg::read_rows(*s, std::nullopt, std::numeric_limits<uint64_t>::max());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_GpkgViewRead(benchmark::State& state) {
  auto s = open_source();
  const tolvane::geom::Extent view{8.0, 46.8, 8.46, 47.0};  // about 1% of the points
  uint64_t n = 0;
  for (auto _ : state) {
    auto r = gpkg::read_rows(*s, view, 250'000);
    n = r->features.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["features"] = static_cast<double>(n);
}

BENCHMARK(BM_GpkgExport)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GpkgWholeRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GpkgViewRead)->Unit(benchmark::kMillisecond);

}  // namespace
