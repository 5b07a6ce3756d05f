// `tolvane-cli render` end to end on a generated GeoJSON of 100,000 features
// (points, lines and polygons spread over the world): reading, fitting,
// drawing and PNG encoding in the real program. The peak resident memory of
// the program is reported as the counter peak_rss_mib.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path program() {
  fs::path self = fs::read_symlink("/proc/self/exe");
  return self.parent_path().parent_path() / "apps" / "tolvane-cli" / "tolvane-cli";
}

fs::path make_data(size_t n) {
  fs::path p = fs::temp_directory_path() / ("tolvane-bench-" + std::to_string(getpid()) + ".geojson");
  std::ofstream out(p);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> lon(-179, 179), lat(-80, 80), d(0.05, 0.6);
  out << "{\"type\":\"FeatureCollection\",\"features\":[\n";
  for (size_t i = 0; i < n; ++i) {
    double x = lon(rng), y = lat(rng), r = d(rng);
    out << (i ? ",\n" : "") << "{\"type\":\"Feature\",\"properties\":{\"id\":" << i << ",\"name\":\"f" << i
        << "\"},\"geometry\":";
    switch (i % 3) {
      case 0:
        out << "{\"type\":\"Point\",\"coordinates\":[" << x << "," << y << "]}";
        break;
      case 1:
        out << "{\"type\":\"LineString\",\"coordinates\":[[" << x << "," << y << "],[" << x + r << "," << y + r
            << "],[" << x + 2 * r << "," << y << "]]}";
        break;
      default:
        out << "{\"type\":\"Polygon\",\"coordinates\":[[[" << x << "," << y << "],[" << x + r << "," << y << "],["
            << x + r << "," << y + r << "],[" << x << "," << y + r << "],[" << x << "," << y << "]]]}";
    }
  }
  out << "\n]}\n";
  return p;
}

void BM_RenderGeoJson100k(benchmark::State& state) {
  const fs::path bin = program();
  const fs::path data = make_data(100000);
  const fs::path png = fs::temp_directory_path() / ("tolvane-bench-" + std::to_string(getpid()) + ".png");
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execl(bin.c_str(), bin.c_str(), "render", data.c_str(), png.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("tolvane-cli render failed");
      break;
    }
  }
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  state.counters["peak_rss_mib"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  state.counters["input_mib"] = static_cast<double>(fs::file_size(data)) / (1024.0 * 1024.0);
  fs::remove(data);
  fs::remove(png);
}
BENCHMARK(BM_RenderGeoJson100k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
