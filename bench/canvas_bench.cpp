// The drawing hot paths: filling many small polygons on a map-sized canvas,
// measuring label widths through the shared cache, recording a page and
// writing it as PDF, and flushing raster content into a recording.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "render/canvas.hpp"
#include "render/pdf/writer.hpp"
#include "render/text/families.hpp"
#include "render/text/layout.hpp"
#include "render/text/measure.hpp"

using namespace tolvane::render;

static Path polygon(float cx, float cy, float r) {
  PathBuilder pb;
  for (int i = 0; i < 12; ++i) {
    const float a = float(i) * 0.5235988f;
    if (i == 0) pb.move_to(cx + r * std::cos(a), cy + r * std::sin(a));
    else pb.line_to(cx + r * std::cos(a), cy + r * std::sin(a));
  }
  pb.close();
  return *pb.finish();
}

static void BM_FillPolygons(benchmark::State& state) {
  auto canvas = Canvas::create(1024, 768);
  std::vector<Path> paths;
  for (int i = 0; i < 1000; ++i) paths.push_back(polygon(float(i * 37 % 1024), float(i * 53 % 768), 12));
  const Paint paint{SolidShader{{0.2f, 0.4f, 0.8f, 0.7f}}};
  for (auto _ : state) {
    for (const Path& p : paths) canvas->fill_path(p, paint, FillRule::NonZero, Affine::identity());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FillPolygons);

static void BM_MeasureCached(benchmark::State& state) {
  std::vector<std::string> labels;
  for (int i = 0; i < 2000; ++i) labels.push_back("Label " + std::to_string(i));
  for (auto _ : state) {
    for (const auto& l : labels) benchmark::DoNotOptimize(text::measure_cached(l, 10, false));
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_MeasureCached);

// Laying out a label line as every draw does: plain Latin (one glyph per
// character), Arabic through bidi and shaping with its per-text cache, and
// the shaping itself for 2,000 distinct Arabic texts.
static void BM_LayoutLine(benchmark::State& state) {
  const text::FaceRef face = text::default_regular_face();
  std::vector<std::string> lines;
  for (int i = 0; i < 2000; ++i)
    lines.push_back((state.range(0) == 0 ? "Label " : "\u0627\u0644\u0642\u0627\u0647\u0631\u0629 ") + std::to_string(i % 50));
  for (auto _ : state) {
    for (const auto& l : lines) benchmark::DoNotOptimize(text::layout_glyphs(l, 13.3f, face, nullptr).advance);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_LayoutLine)->Arg(0)->Arg(1);

static void BM_ShapeArabic(benchmark::State& state) {
  const text::FaceRef face = text::default_regular_face();
  std::vector<std::u32string> lines;
  for (int i = 0; i < 2000; ++i) lines.push_back(U"\u0627\u0644\u0642\u0627\u0647\u0631\u0629 " + std::u32string(1, char32_t(U'0' + i % 10)));
  for (auto _ : state) {
    for (const auto& l : lines) benchmark::DoNotOptimize(face->shape(l, 0, l.size(), true, 0).size());
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_ShapeArabic);

static void BM_RecordedPageToPdf(benchmark::State& state) {
  for (auto _ : state) {
    auto canvas = Canvas::create_recording(1123, 794);
    const Paint paint{SolidShader{{0.9f, 0.3f, 0.1f, 1}}};
    for (int i = 0; i < 2000; ++i)
      canvas->fill_path(polygon(float(i * 37 % 1123), float(i * 53 % 794), 8), paint, FillRule::NonZero, {});
    for (int i = 0; i < 200; ++i)
      text::draw_default_font(*canvas, "Place " + std::to_string(i), float(i * 97 % 1123), float(i * 41 % 794), 13, 0xFF000000,
                              false, 0, 0);
    std::vector<pdf::PdfPage> pages;
    pages.push_back(pdf::VectorPage{std::move(*std::move(*canvas).into_recording()).finish(), 297, 210});
    benchmark::DoNotOptimize(pdf::write_document(std::move(pages), "bench"));
  }
}
BENCHMARK(BM_RecordedPageToPdf)->Unit(benchmark::kMillisecond);

static void BM_FlushRasterToRecording(benchmark::State& state) {
  Mask mask{1024, 768, std::vector<std::uint8_t>(1024 * 768, 255)};
  for (auto _ : state) {
    auto canvas = Canvas::create_recording(1024, 768);
    canvas->fill_rect({100, 100, 400, 300}, Paint{SolidShader{{0, 0, 0, 1}}}, {}, &mask);
    canvas->flush_raster_to_recording();
    benchmark::DoNotOptimize(canvas->recording());
  }
}
BENCHMARK(BM_FlushRasterToRecording)->Unit(benchmark::kMillisecond);
