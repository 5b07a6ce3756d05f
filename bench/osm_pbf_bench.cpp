// OpenStreetMap PBF reading: a generated extract of 1,200,000 nodes (8,000
// per block, as extracts are written), 150,000 ways and 2,000 multipolygons
// read into layers. Reports nodes per second and the peak resident memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include "../tests/data/osm_pbf_bytes.hpp"
#include "data/formats/osm/read.hpp"

namespace {

using namespace pbf_bytes;

constexpr int64_t kNodes = 1'200'000;

const std::string& extract() {
  static const std::string file = [] {
    std::string out = header_block();
    // A grid over the Ruhr area; every 50th node is a tagged point.
    for (int64_t first = 1; first <= kNodes; first += 8000) {
      std::vector<Node> nodes;
      for (int64_t id = first; id < first + 8000 && id <= kNodes; ++id) {
        Node n{id, 6.8 + static_cast<double>(id % 1000) * 1e-4, 51.4 + static_cast<double>(id / 1000) * 1e-4, {}};
        if (id % 50 == 0) n.tags = {{"amenity", "bench"}, {"name", "Bank " + std::to_string(id)}};
        nodes.push_back(std::move(n));
      }
      BlockWriter b;
      b.dense(nodes);
      out += b.framed();
    }
    // Ways of 8 nodes along grid rows; every 75th closed as a building.
    std::vector<Way> ways;
    for (int64_t w = 0; w < 150'000; ++w) {
      int64_t start = (w * 8) % (kNodes - 2000) + 1;
      Way way{1'000'000'000 + w, {}, {{"highway", "residential"}}};
      if (w % 75 == 0) {
        way.refs = {start, start + 1, start + 1001, start + 1000, start};
        way.tags = {{"building", "yes"}};
      } else {
        for (int64_t k = 0; k < 8; ++k) way.refs.push_back(start + k);
      }
      ways.push_back(std::move(way));
      if (ways.size() == 8000) {
        BlockWriter b;
        b.ways(ways);
        out += b.framed();
        ways.clear();
      }
    }
    BlockWriter tail;
    tail.ways(ways);
    std::vector<Relation> rels;
    for (int64_t r = 0; r < 2000; ++r)
      rels.push_back({5'000'000 + r, {{1, 1'000'000'000 + r * 75, "outer"}}, {{"type", "multipolygon"}, {"landuse", "grass"}}});
    tail.relations(rels);
    out += tail.framed();
    return out;
  }();
  return file;
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_OsmPbfRead(benchmark::State& state) {
  const std::string& file = extract();
  long before = peak_rss_kib();
  size_t features = 0;
  for (auto _ : state) {
    auto layers = tolvane::data::osm::read_pbf("ruhr.osm.pbf", file);
    if (!layers) {
      state.SkipWithError(layers.error().fmt().c_str());
      return;
    }
    features = 0;
    for (const auto& l : *layers) features += l.dataset.size();
    benchmark::DoNotOptimize(layers);
  }
  state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(kNodes) * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
  state.counters["file_MiB"] = static_cast<double>(file.size()) / 1048576.0;
  state.counters["features"] = static_cast<double>(features);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
  state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024.0;
}
BENCHMARK(BM_OsmPbfRead)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
