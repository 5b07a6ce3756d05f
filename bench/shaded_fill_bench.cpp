// Gradient and shapeburst fills in a 1600 x 900 frame: a lake-like polygon
// with an island hole seen whole, and a polygon zoomed into far past the
// frame, where the shapeburst's work stays bounded however deep the zoom.
#include <benchmark/benchmark.h>

#include <cmath>

#include "render/canvas.hpp"
#include "render/map/polygon_fills.hpp"

using namespace tolvane;
using namespace tolvane::render;

namespace {

// A wavy ring of n points round (cx, cy), map units are pixels.
data::Ring wavy(double cx, double cy, double r, int n, double wobble) {
  data::Ring ring;
  for (int i = 0; i <= n; ++i) {
    double a = 2 * M_PI * (i % n) / n;
    double k = r * (1 + wobble * std::sin(7 * a));
    ring.push_back({cx + k * std::cos(a), cy + k * std::sin(a)});
  }
  return ring;
}

void draw(benchmark::State& state, const data::MultiPolygon& poly, map::FillPattern pattern) {
  RenderView v{1600, 900, 1, 800, 450, 1, 0, 0, 0};
  map::Symbol sym;
  sym.fill = {30, 90, 160, 255};
  sym.stroke = {0, 0, 0, 0};
  std::vector<map::FillLayer> fills{{std::nullopt, std::move(pattern)}};
  for (auto _ : state) {
    float work = 0;
    DrawContext ctx{&v, 1, false, true, {0, 0, 1600, 900}, nullptr, &work};
    auto canvas = Canvas::create(1600, 900);
    benchmark::DoNotOptimize(draw_layered_polygon(ctx, *canvas, poly, sym, fills));
    state.counters["field_px"] = work;
  }
}

map::FillPattern burst(std::optional<float> distance) {
  map::ShapeburstFill s;
  s.color2 = {220, 240, 255, 255};
  s.distance = distance;
  return {s};
}

data::MultiPolygon lake() { return {{{wavy(800, 450, 400, 2000, 0.08), wavy(900, 400, 80, 200, 0.1)}}}; }
// Radius 200,000 pixels: the frame sees a small piece of its edge.
data::MultiPolygon huge() { return {{{wavy(800 + 199'700, 450, 200'000, 20'000, 0.0)}}}; }

}  // namespace

static void BM_GradientLinearLake(benchmark::State& s) {
  map::GradientFill g;
  g.color2 = {220, 240, 255, 255};
  draw(s, lake(), {g});
}
static void BM_ShapeburstWholeLake(benchmark::State& s) { draw(s, lake(), burst(std::nullopt)); }
static void BM_ShapeburstLakeFixedDepth(benchmark::State& s) { draw(s, lake(), burst(25.0f)); }
static void BM_ShapeburstZoomedFarIn(benchmark::State& s) { draw(s, huge(), burst(std::nullopt)); }

BENCHMARK(BM_GradientLinearLake)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapeburstWholeLake)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapeburstLakeFixedDepth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapeburstZoomedFarIn)->Unit(benchmark::kMillisecond);
