// Decoding speed of a generated 10,000 x 10,000 deflate GeoTIFF (UInt16
// terrain, 512-pixel tiles, horizontal predictor) on all cores and on one,
// as MB/s of decoded samples.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "data/formats/tiff/codecs.hpp"
#include "data/formats/tiff/decode.hpp"
#include "data/formats/tiff/directory.hpp"
#include "data/formats/tiff/layout.hpp"
#include "data/formats/tiff/read.hpp"

using namespace tolvane::data;

namespace {

constexpr uint32_t kSize = 10000, kTile = 512;

std::string make_file() {
  static std::string path = [] {
    auto p = std::filesystem::temp_directory_path() / ("tolvane_bench_" + std::to_string(::getpid()) + ".tif");
    const uint32_t across = (kSize + kTile - 1) / kTile;
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    std::vector<uint32_t> offsets, counts;
    std::vector<uint8_t> tile(kTile * kTile * 2);
    for (uint32_t tb = 0; tb < across; ++tb)
      for (uint32_t ta = 0; ta < across; ++ta) {
        for (uint32_t j = 0; j < kTile; ++j) {
          uint16_t prev = 0;
          for (uint32_t i = 0; i < kTile; ++i) {
            double x = (ta * kTile + i) * 0.002, y = (tb * kTile + j) * 0.002;
            auto v = static_cast<uint16_t>(1200 + 600 * std::sin(x) * std::cos(y * 1.3) + 40 * std::sin(x * 17 + y * 11) +
                                           ((i * 7 + j * 13) % 5));
            uint16_t d = static_cast<uint16_t>(v - prev);  // horizontal differencing
            prev = v;
            std::memcpy(&tile[(j * kTile + i) * 2], &d, 2);
          }
        }
        auto z = tiff::deflate_bytes(tile, 6);
        offsets.push_back(static_cast<uint32_t>(out.size()));
        counts.push_back(static_cast<uint32_t>(z.size()));
        out.insert(out.end(), z.begin(), z.end());
      }
    if (out.size() % 2) out.push_back(0);
    std::vector<tiff::OutTag> tags = {
        tiff::long_tag(256, {kSize}), tiff::long_tag(257, {kSize}), tiff::short_tag(258, {16}),
        tiff::short_tag(259, {8}), tiff::short_tag(262, {1}), tiff::short_tag(277, {1}),
        tiff::short_tag(317, {2}), tiff::long_tag(322, {kTile}), tiff::long_tag(323, {kTile}),
        tiff::long_tag(324, offsets), tiff::long_tag(325, counts), tiff::short_tag(339, {1}),
        tiff::double_tag(33550, {10, 10, 0}), tiff::double_tag(33922, {0, 0, 0, 400000, 5100000, 0}),
        tiff::short_tag(34735, {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32633})};
    uint64_t ifd = out.size();
    auto laid = tiff::lay_out({tags}, ifd, false);
    tiff::patch_le(out, 4, ifd, 4);
    out.insert(out.end(), laid.bytes.begin(), laid.bytes.end());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                             static_cast<std::streamsize>(out.size()));
    return p.string();
  }();
  return path;
}

void decode(benchmark::State& state, unsigned threads) {
  auto path = make_file();
  tiff::ReadOptions o;
  o.threads = threads;
  o.cell_budget = 200'000'000;
  for (auto _ : state) {
    auto r = tiff::read(tiff::open_source(*tiff::open_file_reader(path)), "bench", o);
    if (!r) {
      state.SkipWithError(r.error().fmt().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->bands[0].cells.data());
  }
  double bytes = double(kSize) * kSize * 2;
  state.counters["decoded_MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

long peak_rss_mb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// A file four times the cell budget opens as every second cell: the process's
// peak memory stays near the reduced raster (run first, before the full reads).
void BM_OpenOverBudget10k(benchmark::State& state) {
  auto path = make_file();
  long before = peak_rss_mb();
  tiff::ReadOptions o;
  o.cell_budget = 25'000'000;
  for (auto _ : state) {
    auto r = tiff::read(tiff::open_source(*tiff::open_file_reader(path)), "bench", o);
    if (!r || r->width != kSize / 2) {
      state.SkipWithError("not read at half size");
      return;
    }
    benchmark::DoNotOptimize(r->bands[0].cells.data());
  }
  state.counters["peak_MB_before"] = static_cast<double>(before);
  state.counters["peak_MB_after"] = static_cast<double>(peak_rss_mb());
  state.counters["raster_MB"] = double(kSize / 2) * (kSize / 2) * 4 / 1e6;
}
BENCHMARK(BM_OpenOverBudget10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The chunk decoding alone, without building the raster (statistics, bounds).
void BM_DecodeChunksOnly10k_AllCores(benchmark::State& state) {
  auto path = make_file();
  auto file = tiff::TiffFile::open(tiff::open_source(*tiff::open_file_reader(path)));
  auto info = tiff::image_info(*file, 0);
  for (auto _ : state) {
    auto d = tiff::decode_bands(*file, *info, 1, {}, 0);
    benchmark::DoNotOptimize(d->bands[0].data());
  }
  double bytes = double(kSize) * kSize * 2;
  state.counters["decoded_MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeChunksOnly10k_AllCores)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DecodeDeflate10k_AllCores(benchmark::State& state) { decode(state, 0); }
void BM_DecodeDeflate10k_OneThread(benchmark::State& state) { decode(state, 1); }

BENCHMARK(BM_DecodeDeflate10k_AllCores)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeDeflate10k_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::temp_directory_path() /
                                ("tolvane_bench_" + std::to_string(::getpid()) + ".tif"),
                            ec);
  }
} cleanup;

}  // namespace
