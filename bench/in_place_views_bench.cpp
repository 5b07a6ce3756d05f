// FlatGeobuf and GeoParquet read in place: 1,000,000 small polygons over
// Europe written once to each format, then views as the map asks for them
// (the whole layer thinned to 100,000 features, and a box of about 1%) and,
// for GeoParquet, one chunked pass over everything. Counters: features/s
// and the process's peak resident memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "data/formats/flatgeobuf/writer.hpp"
#include "data/formats/parquet/geoparquet_write.hpp"
#include "map/source/flatgeobuf_source.hpp"
#include "map/source/geoparquet_source.hpp"

namespace {

using namespace tolvane::data;
namespace fs = std::filesystem;

constexpr int kFeatures = 1'000'000;

Dataset layer() {
  Dataset d("ruter", GeometryKind::Polygon,
            {{"nr", FieldType::Integer, std::nullopt}, {"navn", FieldType::Text, std::nullopt}});
  auto& f = d.features_mut();
  f.reserve(kFeatures);
  for (int64_t i = 0; i < kFeatures; ++i) {
    const double x = -10 + 0.04 * double(i % 1000), y = 35 + 0.03 * double(i / 1000);
    f.push_back(Feature{uint64_t(i + 1),
                        MultiPolygon{{{{{x, y}, {x + 0.03, y}, {x + 0.03, y + 0.02}, {x, y + 0.02}, {x, y}}}}},
                        {Value(i), Value("Rute " + std::to_string(i))}});
  }
  return d;
}

struct Files {
  fs::path fgb, parquet;
};

const Files& files() {
  static Files f = [] {
    Files out;
    auto base = fs::temp_directory_path() / ("tolvane-in-place-bench-" + std::to_string(::getpid()));
    out.fgb = base.string() + ".fgb";
    out.parquet = base.string() + ".parquet";
    // A child process makes the files, so the peak memory counters show
    // the reads alone.
    pid_t child = fork();
    if (child == 0) {
      Dataset d = layer();
      auto fgb = fgb::write_dataset(d, Crs::wgs84());
      auto pq = parquet::write_geoparquet(d);
      if (!fgb || !pq) _exit(1);
      std::ofstream(out.fgb, std::ios::binary) << fgb->bytes;
      std::ofstream(out.parquet, std::ios::binary)
          .write(reinterpret_cast<const char*>(pq->data()), std::streamsize(pq->size()));
      _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "writing the bench files failed\n");
      std::exit(1);
    }
    std::atexit([] {
      fs::remove(files().fgb);
      fs::remove(files().parquet);
    });
    return out;
  }();
  return f;
}

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

tolvane::map::SharedSource open(bool parquet) {
  const auto& f = files();
  if (parquet) {
    auto s = tolvane::map::GeoParquetSource::open_file(f.parquet.string(), "ruter");
    if (s) return *s;
  } else {
    auto s = tolvane::map::FgbSource::open_file(f.fgb.string(), "ruter");
    if (s) return *s;
  }
  std::fprintf(stderr, "opening the bench file failed\n");
  std::exit(1);
}

void view(benchmark::State& state, bool parquet, std::optional<tolvane::geom::Extent> box, uint64_t limit) {
  auto src = open(parquet);
  uint64_t n = 0;
  for (auto _ : state) {
    auto r = src->read_view({box, limit});
    if (!r) state.SkipWithError(r.error().c_str());
    else n += r->features.size();
  }
  state.counters["features/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// About 1% of the layer: 100 columns by 100 rows of the 1000 by 1000 grid.
const tolvane::geom::Extent kBox{0.0, 45.0, 3.99, 47.99};

void BM_FgbWholeView(benchmark::State& s) { view(s, false, std::nullopt, 100'000); }
void BM_FgbBoxView(benchmark::State& s) { view(s, false, kBox, 100'000); }
void BM_GeoParquetWholeView(benchmark::State& s) { view(s, true, std::nullopt, 100'000); }
void BM_GeoParquetBoxView(benchmark::State& s) { view(s, true, kBox, 100'000); }

void BM_GeoParquetChunkedPass(benchmark::State& state) {
  auto src = open(true);
  uint64_t n = 0;
  tolvane::map::ChunkSink sink = [&](std::span<const Feature> b) -> std::expected<void, DataError> {
    n += b.size();
    return {};
  };
  for (auto _ : state) {
    auto r = src->read_chunk(std::nullopt, 8u << 20, sink);
    if (!r) state.SkipWithError(r.error().fmt().c_str());
  }
  state.counters["features/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

BENCHMARK(BM_FgbWholeView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FgbBoxView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeoParquetWholeView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeoParquetBoxView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeoParquetChunkedPass)->Unit(benchmark::kMillisecond);

}  // namespace
