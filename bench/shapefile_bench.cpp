// Shapefiles: 500,000 points over Europe with a name and a number (a .shp of
// 14 MB and a .dbf of 17 MB), written by the program's own writer, then
// read whole, indexed for reading in place (a fresh cache each time) and read
// a view at a time through a cached index. Each reports the process's peak
// resident memory so far: the in-place reads run first and stay small.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "data/formats/shapefile/read.hpp"
#include "data/formats/shapefile/write.hpp"
#include "map/source/shapefile_source.hpp"

namespace {

namespace fs = std::filesystem;
constexpr size_t kPoints = 500'000;

const fs::path& folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tolvane-shp-bench-" + std::to_string(::getpid()));
    fs::create_directories(d / "cache");
    // Written by a child process, so the in-memory dataset never counts
    // towards this process's peak memory.
    pid_t pid = ::fork();
    if (pid == 0) {
      tolvane::data::Dataset ds("points", tolvane::data::GeometryKind::Point,
                                {tolvane::data::Field{"name", tolvane::data::FieldType::Text},
                                 tolvane::data::Field{"value", tolvane::data::FieldType::Double}});
      std::mt19937 rng(11);
      std::uniform_real_distribution<double> lon(-10, 30), lat(35, 60), v(0, 1000);
      for (size_t i = 0; i < kPoints; ++i)
        ds.push_feature(tolvane::data::Point{lon(rng), lat(rng)},
                        {tolvane::data::Value("Städte " + std::to_string(i)), tolvane::data::Value(v(rng))});
      auto out = tolvane::data::shapefile::write(ds, tolvane::data::Crs::wgs84());
      for (const auto& [ext, bytes] : out->members) std::ofstream(d / ("points." + ext), std::ios::binary) << bytes;
      _exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::setenv("TOLVANE_SHP_CACHE", (d / "cache").c_str(), 1);
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("tolvane-shp-bench-" + std::to_string(::getpid()))); });
    return d;
  }();
  return dir;
}

void peak(benchmark::State& state) {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_mib"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}


void BM_ShapefileIndexBuild(benchmark::State& state) {
  const fs::path shp = folder() / "points.shp";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(folder() / "cache");
    state.ResumeTiming();
    auto src = tolvane::map::shapefile::open_source(shp, "points", std::nullopt);
    if (!src || !(*src)->indexed()) state.SkipWithError("index failed");
  }
  peak(state);
}
BENCHMARK(BM_ShapefileIndexBuild)->Unit(benchmark::kMillisecond);

void BM_ShapefileViewRead(benchmark::State& state) {
  const fs::path shp = folder() / "points.shp";
  auto src = tolvane::map::shapefile::open_source(shp, "points", std::nullopt);
  if (!src) {
    state.SkipWithError("open failed");
    return;
  }
  uint64_t features = 0;
  for (auto _ : state) {
    // A city-sized view: about 0.1 % of the points.
    auto v = (*src)->read_view(tolvane::map::ViewQuery{tolvane::geom::Extent{8.0, 47.0, 9.0, 47.6}, 100'000});
    if (!v) state.SkipWithError("view failed");
    features = v->features.size();
  }
  state.counters["features"] = static_cast<double>(features);
  peak(state);
}
BENCHMARK(BM_ShapefileViewRead)->Unit(benchmark::kMillisecond);

void BM_ShapefileWholeRead(benchmark::State& state) {
  const fs::path shp = folder() / "points.shp";
  for (auto _ : state) {
    auto r = tolvane::data::shapefile::read_file(shp);
    if (!r || r->dataset.size() != kPoints) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  peak(state);
}
BENCHMARK(BM_ShapefileWholeRead)->Unit(benchmark::kMillisecond);

}  // namespace
