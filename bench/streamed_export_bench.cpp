// A layer read in place exported a chunk at a time: 1,000,000 polygons with a
// hole in a FlatGeobuf (written once, itself from batches) copied to GeoJSON,
// CSV, GeoParquet, FlatGeobuf and GeoPackage. Each export runs in a child
// process, so peak_rss_MiB is that export's own peak; features/s counts the
// features written.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "data/formats/flatgeobuf/writer.hpp"
#include "map/source/flatgeobuf_source.hpp"
#include "map/source/streamed_export.hpp"

namespace {

using namespace tolvane::data;
namespace fs = std::filesystem;

constexpr uint64_t kFeatures = 1'000'000;

std::vector<Field> fields() {
  return {{"nr", FieldType::Integer, std::nullopt}, {"navn", FieldType::Text, std::nullopt}};
}

Feature make(uint64_t i) {
  const double x = -10 + 0.04 * double(i % 1000), y = 35 + 0.03 * double(i / 1000);
  return Feature{i + 1,
                 MultiPolygon{{{{{x, y}, {x + 0.03, y}, {x + 0.03, y + 0.02}, {x, y + 0.02}, {x, y}},
                                {{x + 0.01, y + 0.005}, {x + 0.02, y + 0.005}, {x + 0.01, y + 0.015},
                                 {x + 0.01, y + 0.005}}}}},
                 {Value(int64_t(i)), Value("Rute " + std::to_string(i))}};
}

const fs::path& source_file() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("tolvane-export-bench-" + std::to_string(::getpid()) + ".fgb");
    FILE* out = std::fopen(p.c_str(), "wb");
    fgb::ByteSink bytes = [out](std::span<const uint8_t> b) -> std::expected<void, std::string> {
      if (std::fwrite(b.data(), 1, b.size(), out) != b.size()) return std::unexpected(std::string("short write"));
      return {};
    };
    fgb::FeatureFeed feed = [](const fgb::FeatureSink& sink) -> std::expected<void, DataError> {
      std::vector<Feature> batch;
      for (uint64_t i = 0; i < kFeatures; ++i) {
        batch.push_back(make(i));
        if (batch.size() == 8192 || i + 1 == kFeatures) {
          if (auto r = sink(batch); !r) return r;
          batch.clear();
        }
      }
      return {};
    };
    auto r = out ? fgb::write_features("ruter", GeometryKind::Polygon, fields(), Crs::wgs84(), bytes, feed)
                 : std::expected<uint64_t, DataError>(std::unexpected(DataError::message("can't create")));
    if (out) std::fclose(out);
    if (!r) {
      std::fprintf(stderr, "writing the bench file failed: %s\n", r.error().fmt().c_str());
      std::exit(1);
    }
    std::atexit([] { fs::remove(source_file()); });
    return p;
  }();
  return path;
}

void export_to(benchmark::State& state, const std::string& ext, Crs target) {
  const fs::path& src_path = source_file();
  const fs::path out = fs::path(src_path).replace_extension("out." + ext);
  double peak = 0;
  uint64_t written = 0;
  for (auto _ : state) {
    fs::remove(out);
    pid_t child = fork();
    if (child == 0) {
      auto src = tolvane::map::FgbSource::open_file(src_path.string(), "ruter");
      if (!src) _exit(2);
      auto r = tolvane::map::source::export_streamed_layer(**src, Dataset("ruter", GeometryKind::Polygon, fields()),
                                                           out, target);
      _exit(r && r->written == kFeatures ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the export failed");
      break;
    }
    peak = std::max(peak, double(usage.ru_maxrss) / 1024.0);
    written += kFeatures;
  }
  fs::remove(out);
  state.counters["features/s"] = benchmark::Counter(double(written), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = peak;
}

void BM_ExportGeoJson(benchmark::State& s) { export_to(s, "geojson", Crs::wgs84()); }
void BM_ExportCsv(benchmark::State& s) { export_to(s, "csv", Crs::wgs84()); }
void BM_ExportGeoParquet(benchmark::State& s) { export_to(s, "parquet", Crs::wgs84()); }
void BM_ExportFlatGeobufInUtm(benchmark::State& s) { export_to(s, "fgb", Crs::epsg(25832)); }
void BM_ExportGeoPackage(benchmark::State& s) { export_to(s, "gpkg", Crs::wgs84()); }

BENCHMARK(BM_ExportGeoJson)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportGeoParquet)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportFlatGeobufInUtm)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportGeoPackage)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
