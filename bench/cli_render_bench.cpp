// `tolvane-cli render` end to end on a generated GeoJSON of 100,000 features
// (points, lines and polygons spread over the world): reading, fitting,
// drawing and PNG encoding in the real program, once read whole and once read
// in place a view at a time. The peak resident memory of the program is
// reported as the counter peak_rss_mib.
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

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
    out << "}";
  }
  out << "\n]}\n";
  return p;
}

// Runs the program once per iteration with `args`; the peak resident memory
// of the largest child (from wait4, so each benchmark counts its own runs).
void run_program(benchmark::State& state, const std::vector<std::string>& args, const fs::path& data) {
  const fs::path bin = program();
  const fs::path err = fs::temp_directory_path() / ("tolvane-bench-" + std::to_string(getpid()) + ".err");
  long peak_kib = 0;
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      if (!freopen("/dev/null", "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
      std::vector<char*> argv{const_cast<char*>(bin.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    peak_kib = std::max(peak_kib, ru.ru_maxrss);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::ifstream in(err);
      std::string why((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      state.SkipWithError(("tolvane-cli failed: " + why).c_str());
      break;
    }
  }
  state.counters["peak_rss_mib"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["input_mib"] = static_cast<double>(fs::file_size(data)) / (1024.0 * 1024.0);
  fs::remove(err);
}

fs::path png_path() { return fs::temp_directory_path() / ("tolvane-bench-" + std::to_string(getpid()) + ".png"); }

void BM_RenderGeoJson100k(benchmark::State& state) {
  const fs::path data = make_data(100000);
  run_program(state, {"render", data.string(), png_path().string()}, data);
  fs::remove(data);
  fs::remove(png_path());
}
BENCHMARK(BM_RenderGeoJson100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same file read in place ("stream"), as a file over 32 MiB would be.
void BM_RenderGeoJson100kInPlace(benchmark::State& state) {
  const fs::path data = make_data(100000);
  const std::string add = R"(layer.addData={"path":")" + data.string() + R"(","stream":true})";
  const std::string out = R"(share.exportMap={"path":")" + png_path().string() + R"(","width":1600,"height":900})";
  run_program(state, {"run", "--cmd", add, "--cmd", "map.zoomFull={}", "--cmd", out}, data);
  fs::remove(data);
  fs::remove(png_path());
}
BENCHMARK(BM_RenderGeoJson100kInPlace)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
