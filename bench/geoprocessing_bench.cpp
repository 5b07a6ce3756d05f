// Buffer and Clip against GDAL's ogr2ogr on the same generated data: 4,556
// polygons of about 400k vertices buffered by 1 km, and 164k lines clipped by
// 12 country-sized polygons. Prints both speed ratios after the benchmarks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "analysis/registry.hpp"
#include "analysis/tool.hpp"

namespace {

using namespace tolvane;

struct Provider : analysis::InputProvider {
  std::vector<data::Dataset> layers;
  const data::Dataset* layer_by_name(std::string_view name) const override {
    for (const auto& l : layers)
      if (l.name == name) return &l;
    return nullptr;
  }
};

// A star-shaped ring of n vertices around a centre (never self-crossing), radii in degrees.
data::Ring blob(std::mt19937& rng, double cx, double cy, double r, int n) {
  std::uniform_real_distribution<double> wobble(0.75, 1.0);
  data::Ring ring;
  for (int i = 0; i < n; ++i) {
    double a = 2 * M_PI * i / n;
    double k = wobble(rng) * (1 + 0.15 * std::sin(5 * a));
    ring.push_back({cx + r * k * std::cos(a) / std::cos(cy * M_PI / 180), cy + r * k * std::sin(a)});
  }
  ring.push_back(ring.front());
  return ring;
}

const Provider& data_sets() {
  static const Provider p = [] {
    Provider p;
    std::mt19937 rng(26);
    std::uniform_real_distribution<double> lon(-8, 28), lat(38, 58), r(0.02, 0.05);
    data::Dataset parcels("parcels", data::GeometryKind::Polygon, {{"id", data::FieldType::Integer, std::nullopt}});
    for (int i = 0; i < 4556; ++i)
      parcels.push_feature(data::Geometry(data::MultiPolygon{{{blob(rng, lon(rng), lat(rng), r(rng), 87)}}}), {i});
    p.layers.push_back(std::move(parcels));

    data::Dataset countries("countries", data::GeometryKind::Polygon, {{"id", data::FieldType::Integer, std::nullopt}});
    for (int i = 0; i < 12; ++i)
      countries.push_feature(
          data::Geometry(data::MultiPolygon{{{blob(rng, -4 + (i % 4) * 8.5, 41 + (i / 4) * 6.5, 1.9, 2500)}}}), {i});
    p.layers.push_back(std::move(countries));

    data::Dataset roads("roads", data::GeometryKind::Polyline, {{"id", data::FieldType::Integer, std::nullopt}});
    std::uniform_real_distribution<double> step(-0.04, 0.04);
    for (int i = 0; i < 164000; ++i) {
      data::Line line{{lon(rng), lat(rng)}};
      for (int k = 0; k < 4; ++k) line.push_back({line.back().x + step(rng), line.back().y + step(rng)});
      roads.push_feature(data::Geometry(data::MultiLineString{{line}}), {i});
    }
    p.layers.push_back(std::move(roads));
    return p;
  }();
  return p;
}

void BM_BufferPolygons(benchmark::State& state) {
  const auto& p = data_sets();
  for (auto _ : state) {
    auto r = analysis::run("buffer", p, {{"input", "parcels"}, {"distance", 1}});
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BufferPolygons)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ClipLines(benchmark::State& state) {
  const auto& p = data_sets();
  for (auto _ : state) {
    auto r = analysis::run("clip", p, {{"input", "roads"}, {"clip", "countries"}});
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ClipLines)->Unit(benchmark::kMillisecond)->Iterations(3);

void write_geojson(const data::Dataset& ds, const std::string& path) {
  std::ofstream f(path);
  f.precision(15);
  f << "{\"type\":\"FeatureCollection\",\"features\":[";
  for (size_t i = 0; i < ds.size(); ++i) {
    const auto& g = *ds.features()[i].geometry;
    f << (i ? "," : "") << "{\"type\":\"Feature\",\"properties\":{\"id\":" << i << "},\"geometry\":";
    auto ring_json = [&](const data::Ring& r) {
      f << "[";
      for (size_t k = 0; k < r.size(); ++k) f << (k ? "," : "") << "[" << r[k].x << "," << r[k].y << "]";
      f << "]";
    };
    if (auto* mp = std::get_if<data::MultiPolygon>(&g)) {
      f << "{\"type\":\"Polygon\",\"coordinates\":[";
      ring_json(mp->polygons[0][0]);
      f << "]}";
    } else {
      f << "{\"type\":\"LineString\",\"coordinates\":";
      ring_json(std::get<data::MultiLineString>(g).lines[0]);
      f << "}";
    }
    f << "}";
  }
  f << "]}";
}

double time_seconds(const std::string& cmd) {
  auto t0 = std::chrono::steady_clock::now();
  int rc = std::system(cmd.c_str());
  auto t1 = std::chrono::steady_clock::now();
  if (rc != 0) return NAN;
  return std::chrono::duration<double>(t1 - t0).count();
}

double time_ours(const char* tool, const nlohmann::json& params) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = analysis::run(tool, data_sets(), params);
  auto t1 = std::chrono::steady_clock::now();
  return r ? std::chrono::duration<double>(t1 - t0).count() : NAN;
}

// ogr2ogr reads FlatGeobuf and writes to memory, so that mostly the geometry work is timed.
void compare_with_gdal() {
  if (std::system("ogr2ogr --version >/dev/null 2>&1") != 0) {
    std::puts("ogr2ogr not installed: no ratios");
    return;
  }
  std::string dir = fmt::format("/tmp/tolvane_gp_bench_{}", getpid());
  std::system(("mkdir -p " + dir).c_str());
  for (const auto& ds : data_sets().layers) {
    write_geojson(ds, dir + "/" + ds.name + ".geojson");
    std::system(fmt::format("ogr2ogr -f FlatGeobuf {0}/{1}.fgb {0}/{1}.geojson", dir, ds.name).c_str());
  }
  double gdal_buffer = time_seconds(fmt::format(
      "ogr2ogr -f Memory /vsimem/out {0}/parcels.fgb -dialect SQLite -sql \"SELECT id, ST_Buffer(geometry, 0.01) FROM parcels\"",
      dir));
  double ours_buffer = time_ours("buffer", {{"input", "parcels"}, {"distance", 1}});
  // ogr2ogr -clipsrc cuts every line by the whole clip set, minutes for all
  // 164,000 lines: it is timed on the first tenth and scaled.
  double gdal_clip = 10 * time_seconds(fmt::format(
      "ogr2ogr -f Memory /vsimem/out {0}/roads.fgb -limit 16400 -clipsrc {0}/countries.fgb", dir));
  double ours_clip = time_ours("clip", {{"input", "roads"}, {"clip", "countries"}});
  std::system(("rm -rf " + dir).c_str());
  fmt::print("buffer 4556 polygons: ours {:.3f} s, ogr2ogr ST_Buffer {:.3f} s, ratio {:.2f}x\n", ours_buffer,
             gdal_buffer, gdal_buffer / ours_buffer);
  fmt::print("clip 164000 lines by 12 polygons: ours {:.3f} s, ogr2ogr -clipsrc {:.3f} s (10 x its time for 16,400), ratio {:.2f}x\n", ours_clip,
             gdal_clip, gdal_clip / ours_clip);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  compare_with_gdal();
  return 0;
}
