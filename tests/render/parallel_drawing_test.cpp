// Drawing many features at once on all cores must give the pixels of
// drawing them one after another, byte for byte, whatever the thread count.
#include <cmath>
#include <random>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "map/map.hpp"
#include "render/canvas.hpp"
#include "render/map/frame.hpp"
#include "render/png.hpp"
#include "render/random_walk_map.hpp"

namespace tolvane::render {
namespace {

constexpr double kMetresPerDegree = 6378137.0 * 0.017453292519943295;

struct Call {
  Path path;
  Paint paint;
  std::optional<Stroke> stroke;
  FillRule rule = FillRule::NonZero;
  Affine transform;
  bool pixels = false;  // a direct pixel write instead of a path
};

// Overlapping translucent fills and strokes of every kind the canvas takes:
// round and miter joins, dashes, hairlines, even-odd rings with holes,
// aliased edges, other blend modes, transforms, paths reaching past the
// edges, with direct pixel writes between them.
std::vector<Call> random_calls(size_t n) {
  std::mt19937 rng(20261217);
  std::uniform_real_distribution<float> pos(-40, 440), unit(0, 1), step(-30, 30);
  std::vector<Call> calls;
  for (size_t i = 0; i < n; ++i) {
    Call c;
    c.pixels = i % 37 == 0;
    PathBuilder pb;
    float x = pos(rng), y = pos(rng) * 0.6f;
    pb.move_to(x, y);
    const int vertices = 2 + int(unit(rng) * 14);
    for (int k = 0; k < vertices; ++k) pb.line_to(x += step(rng), y += step(rng));
    if (i % 3 == 0) {
      pb.close();
      pb.push_oval({x - 6, y - 4, x + 6, y + 4});  // a hole under even-odd
    }
    c.path = *pb.finish();
    c.paint.shader = SolidShader{{unit(rng), unit(rng), unit(rng), 0.2f + 0.8f * unit(rng)}};
    c.paint.anti_alias = i % 13 != 0;
    if (i % 17 == 0) c.paint.blend = RasterBlend::Multiply;
    if (i % 3 != 0) {
      Stroke s;
      s.width = i % 19 == 0 ? 0.0f : 0.5f + 4 * unit(rng);
      s.join = i % 2 ? LineJoin::Round : LineJoin::Miter;
      s.cap = i % 5 ? LineCap::Round : LineCap::Butt;
      if (i % 7 == 0) s.dash = StrokeDash{{4, 2}, 1};
      c.stroke = s;
    } else {
      c.rule = i % 2 ? FillRule::EvenOdd : FillRule::NonZero;
    }
    if (i % 11 == 0) c.transform = Affine::translate(0.37f, -0.61f);
    calls.push_back(std::move(c));
  }
  return calls;
}

void draw(Canvas& canvas, const std::vector<Call>& calls) {
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if (c.pixels) {
      canvas.draw_pixels([i](Pixmap& pm) {
        auto bytes = pm.data();
        const size_t at = (i * 7919) % (size_t(pm.width()) * pm.height()) * 4;
        for (size_t k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(bytes[at + k] / 2 + 40);
      });
    } else if (c.stroke) {
      canvas.stroke_path(c.path, c.paint, *c.stroke, c.transform);
    } else {
      canvas.fill_path(c.path, c.paint, c.rule, c.transform);
    }
    // A read in the middle draws what waits first.
    if (i == calls.size() / 2) {
      EXPECT_GE(canvas.pixmap().data().size(), 1u);
    }
  }
}

std::vector<uint8_t> pixels_of(const Canvas& c) {
  auto d = c.pixmap().data();
  return {d.begin(), d.end()};
}

TEST(ParallelDrawing, BatchedCanvasGivesThePixelsOfDrawingEachCallInTurn) {
  const auto calls = random_calls(12000);
  auto one_by_one = Canvas::create(400, 240);
  ASSERT_TRUE(one_by_one);
  draw(*one_by_one, calls);

  for (int threads : {0, 1, 3}) {
    std::optional<tbb::global_control> limit;
    if (threads) limit.emplace(tbb::global_control::max_allowed_parallelism, threads);
    auto batched = Canvas::create(400, 240);
    ASSERT_TRUE(batched);
    batched->set_batching(true);
    draw(*batched, calls);
    batched->set_batching(false);
    EXPECT_EQ(pixels_of(*batched), pixels_of(*one_by_one)) << threads << " threads";
  }
}

TEST(ParallelDrawing, BatchingStopsOnRecordingCanvases) {
  auto rec = Canvas::create_recording(100, 100);
  ASSERT_TRUE(rec);
  rec->set_batching(true);
  EXPECT_FALSE(rec->batching());
  rec->fill_path(*Path::rect({10, 10, 50, 50}), Paint{SolidShader{{1, 0, 0, 1}}}, FillRule::NonZero, Affine{});
  ASSERT_NE(rec->recording(), nullptr);
  EXPECT_EQ(rec->recording()->item_count(), 1u);
}

map::Map busy_map() { return test_maps::random_walk_map({.seed = 7, .lines = 40000, .step = 0.4, .ring_points = 400}); }

std::vector<uint8_t> render_png(map::Map& m) {
  const RenderView view{900, 500, 1, 0, 0, 0.4 * kMetresPerDegree, 0, 0, 0};
  auto f = render_map(m, view, false, false, false);
  EXPECT_TRUE(f) << (f ? "" : f.error());
  if (!f) return {};
  auto png = png::encode_pixmap(f->canvas.pixmap());
  EXPECT_TRUE(png);
  return png ? *png : std::vector<uint8_t>{};
}

TEST(ParallelDrawing, TwoRendersGiveTheSameBytesOnAnyThreadCount) {
  map::Map m = busy_map();
  const std::vector<uint8_t> first = render_png(m);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(render_png(m), first);
  for (int threads : {1, 2, 5}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    EXPECT_EQ(render_png(m), first) << threads << " threads";
  }
}

}  // namespace
}  // namespace tolvane::render
