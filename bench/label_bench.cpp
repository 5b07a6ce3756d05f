// The label step of a 1600 x 900 frame: candidates from a labelled point
// layer and a line layer placed along its lines, then the one placement pass
// with the real text measures.
#include <benchmark/benchmark.h>

#include <random>

#include "map/layer.hpp"
#include "render/map/frame.hpp"
#include "render/map/label_candidates.hpp"
#include "render/map/label_placement.hpp"

using namespace tolvane;
using namespace tolvane::render;

namespace {

struct Scene {
  RenderView view{1600, 900, 1, 0, 0, 1, 0, 0, 0};
  DrawContext ctx{&view, 1, false, true, geom::Extent{-800, -450, 800, 450}, nullptr};
  map::Layer layer;
  map::Labeling labeling;
  map::GeometryList geoms;
  std::vector<uint8_t> mask;

  Scene(size_t n, bool lines) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> x(-800, 800), y(-450, 450), d(-60, 60);
    data::Dataset ds("t", lines ? data::GeometryKind::Polyline : data::GeometryKind::Point,
                     {{"name", data::FieldType::Text, {}}});
    for (size_t i = 0; i < n; ++i) {
      double px = x(rng), py = y(rng);
      data::Geometry g = lines ? data::Geometry(data::MultiLineString{{{{px, py}, {px + d(rng), py + d(rng)},
                                                                         {px + d(rng), py + d(rng)}}}})
                               : data::Geometry(data::Point{px, py});
      ds.push_feature(g, {data::Value("Label " + std::to_string(i))});
    }
    layer = map::Layer::new_for_table(1, std::move(ds));
    for (const auto& f : layer.dataset.features()) {
      geoms.push_back(f.geometry);
      mask.push_back(1);
    }
    labeling.enabled = true;
    labeling.base = map::LabelClass::default_for_table(layer.dataset);
    labeling.base.other_positions = true;
    if (lines) labeling.base.placement = static_cast<uint8_t>(LabelPlacement::Parallel);
  }

  std::vector<LabelCandidate> collect() const {
    LabelFrame frame;
    frame.view = &ctx;
    frame.scale_denominator = 10000;
    frame.view_distance = NAN;
    frame.order_a = 1;
    frame.measure = &default_text_measure();
    LabelSource src;
    src.layer = &layer;
    src.labeling = &labeling;
    src.geometries = &geoms;
    src.mask = mask;
    src.point_size = [](size_t) { return 6.0f; };
    std::vector<LabelCandidate> candidates;
    collect_label_candidates(frame, src, candidates);
    return candidates;
  }

  size_t run() const {
    auto placed = place_labels(collect(), {}, 1600, 900, false, false, default_text_measure());
    return placed.placed.size();
  }
};

void BM_PointLabels(benchmark::State& state) {
  Scene s(static_cast<size_t>(state.range(0)), false);
  for (auto _ : state) benchmark::DoNotOptimize(s.run());
}
BENCHMARK(BM_PointLabels)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_PointCandidatesOnly(benchmark::State& state) {
  Scene s(static_cast<size_t>(state.range(0)), false);
  for (auto _ : state) benchmark::DoNotOptimize(s.collect().size());
}
BENCHMARK(BM_PointCandidatesOnly)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_LineLabels(benchmark::State& state) {
  Scene s(static_cast<size_t>(state.range(0)), true);
  for (auto _ : state) benchmark::DoNotOptimize(s.run());
}
BENCHMARK(BM_LineLabels)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
