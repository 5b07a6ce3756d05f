#include "render/canvas.hpp"

#include <gtest/gtest.h>

#include "png_decode.hpp"
#include "render/png.hpp"

namespace tolvane::render {
namespace {

Path rect_path(float l, float t, float r, float b) { return *Path::rect({l, t, r, b}); }

Paint solid(float r, float g, float b, float a = 1) { return Paint{SolidShader{{r, g, b, a}}}; }

template <class T>
const T* item_as(const std::vector<RecordedItem>& items, std::size_t i) {
  return i < items.size() ? std::get_if<T>(&items[i].value) : nullptr;
}

bool all_transparent(const Pixmap& pm) {
  for (auto b : pm.data())
    if (b != 0) return false;
  return true;
}

TEST(Canvas, CreationRefusesImpossibleSizes) {
  EXPECT_FALSE(Canvas::create(0, 10));
  EXPECT_FALSE(Canvas::create(10, 0));
  EXPECT_FALSE(Canvas::create(536'870'912, 1));
  auto big = Canvas::create(536'870'911, 1);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width(), 536'870'911u);
#if !defined(__SANITIZE_ADDRESS__)
  // Far beyond any memory: an error, not the end of the process.
  auto huge = Canvas::create(500'000'000, 500'000'000);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "out of memory for a 500000000x500000000 pixmap");
#endif
}

TEST(Canvas, RasterDrawingReachesPngPixels) {
  auto c = Canvas::create(40, 30);
  ASSERT_TRUE(c);
  c->fill_rect({0, 0, 40, 30}, solid(1, 1, 1), Affine::identity());
  c->fill_path(rect_path(5, 5, 15, 15), solid(1, 0, 0), FillRule::NonZero, Affine::identity());
  // Half-transparent blue over white.
  c->fill_path(rect_path(20, 5, 30, 15), solid(0, 0, 1, 0.5), FillRule::NonZero, Affine::identity());
  // A dashed black line along y = 25: dashes of 4 with gaps of 4.
  PathBuilder pb;
  pb.move_to(0, 25);
  pb.line_to(40, 25);
  Stroke st;
  st.width = 2;
  st.dash = StrokeDash{{4, 4}, 0};
  c->stroke_path(*pb.finish(), solid(0, 0, 0), st, Affine::identity());
  // A horizontal gradient from black to white.
  Paint grad{LinearShader{{{0, {0, 0, 0, 1}}, {1, {1, 1, 1, 1}}}, 0, 0, 40, 0, Affine::identity()}};
  c->fill_path(rect_path(0, 18, 40, 22), grad, FillRule::NonZero, Affine::identity());

  auto png_bytes = png::encode_pixmap(c->pixmap());
  ASSERT_TRUE(png_bytes);
  auto d = testing::decode_png(*png_bytes);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->width, 40u);
  ASSERT_EQ(d->height, 30u);
  auto expect_px = [&](std::uint32_t x, std::uint32_t y, int r, int g, int b, int tol = 2) {
    const auto* p = d->at(x, y);
    EXPECT_NEAR(p[0], r, tol) << x << "," << y;
    EXPECT_NEAR(p[1], g, tol) << x << "," << y;
    EXPECT_NEAR(p[2], b, tol) << x << "," << y;
    EXPECT_EQ(p[3], 255) << x << "," << y;
  };
  expect_px(10, 10, 255, 0, 0);
  expect_px(25, 10, 127, 127, 255);
  expect_px(2, 25, 0, 0, 0);       // inside the first dash
  expect_px(6, 25, 255, 255, 255);  // in the first gap
  expect_px(1, 20, 6, 6, 6, 8);
  expect_px(38, 20, 249, 249, 249, 8);
  expect_px(20, 20, 127, 127, 127, 8);
  expect_px(35, 2, 255, 255, 255);
}

TEST(Canvas, BlendModesAndPixmaps) {
  auto c = Canvas::create(4, 4);
  ASSERT_TRUE(c);
  c->fill_rect({0, 0, 4, 4}, solid(0.5, 0.5, 0.5), Affine::identity());
  Paint mul = solid(1, 0, 0);
  mul.blend = RasterBlend::Multiply;
  c->fill_rect({0, 0, 2, 4}, mul, Affine::identity());
  EXPECT_EQ(c->pixmap().pixel(0, 0), (Rgba8{128, 0, 0, 255}));
  EXPECT_EQ(c->pixmap().pixel(3, 0), (Rgba8{128, 128, 128, 255}));

  auto src = Pixmap::create(1, 1);
  src->set_pixel(0, 0, {0, 255, 0, 255});
  c->draw_pixmap(3, 3, *src, {0.5f, RasterBlend::SourceOver, FilterQuality::Nearest}, Affine::identity());
  const Rgba8 p = c->pixmap().pixel(3, 3);
  EXPECT_NEAR(p.r, 64, 2);
  EXPECT_NEAR(p.g, 192, 2);
  EXPECT_EQ(p.a, 255);
}

TEST(Canvas, MaskLimitsDrawing) {
  auto c = Canvas::create(4, 1);
  Mask m{4, 1, {255, 0, 255, 0}};
  c->fill_rect({0, 0, 4, 1}, solid(1, 0, 0), Affine::identity(), &m);
  EXPECT_EQ(c->pixmap().pixel(0, 0).a, 255);
  EXPECT_EQ(c->pixmap().pixel(1, 0).a, 0);
}

TEST(CanvasRecording, RasterContentIsMovedBeforeTheNextVectorItem) {
  auto c = Canvas::create_recording(100, 100);
  ASSERT_TRUE(c);
  Mask m{100, 100, std::vector<std::uint8_t>(100 * 100, 255)};
  c->fill_path(rect_path(10, 20, 30, 40), solid(1, 0, 0), FillRule::NonZero, Affine::identity(), &m);
  c->fill_path(rect_path(0, 0, 5, 5), solid(0, 0, 1), FillRule::EvenOdd, Affine::identity());
  EXPECT_TRUE(all_transparent(c->pixmap()));
  auto rec = std::move(*c).into_recording();
  ASSERT_TRUE(rec);
  auto fin = std::move(*rec).finish();
  ASSERT_EQ(fin.items.size(), 2u);
  const auto* img = item_as<RecordedImage>(fin.items, 0);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 20u);
  EXPECT_EQ(img->height, 20u);
  EXPECT_EQ(img->transform, Affine::translate(10, 20));
  EXPECT_FALSE(img->alpha_plane);  // every pixel of the box is opaque
  const auto* fill = item_as<FillItem>(fin.items, 1);
  ASSERT_TRUE(fill);
  EXPECT_EQ(fill->rule, FillRule::EvenOdd);
}

TEST(CanvasRecording, EachKindOfCallBecomesItsItem) {
  auto c = Canvas::create_recording(100, 100);
  ASSERT_TRUE(c);
  // 0: a fill in a blend mode without a recorded counterpart is rasterised.
  Paint dodge = solid(1, 0, 0);
  dodge.blend = RasterBlend::ColorDodge;
  c->fill_path(rect_path(0, 0, 10, 10), dodge, FillRule::NonZero, Affine::identity());
  // 1: a picture drawn with multiply becomes a group holding one image.
  auto src = Pixmap::create(2, 2);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 2; ++x) src->set_pixel(x, y, {0, 0, 255, 255});
  c->draw_pixmap(0, 0, *src, {1, RasterBlend::Multiply, FilterQuality::Bilinear}, Affine::identity());
  // 2: a dashed solid stroke is recorded with its dashes applied.
  PathBuilder pb;
  pb.move_to(0, 50);
  pb.line_to(100, 50);
  Path line = *pb.finish();
  Stroke dashed;
  dashed.dash = StrokeDash{{10, 10}, 0};
  c->stroke_path(line, solid(0, 0, 0), dashed, Affine::identity());
  // 3: a gradient stroke is a cropped picture only.
  Paint grad{LinearShader{{{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 1}}}, 0, 0, 100, 0, Affine::identity()}};
  c->stroke_path(line, grad, Stroke{}, Affine::identity());
  // 4: a gradient fill is a group clipped by the path, holding one picture.
  c->fill_path(rect_path(20, 20, 60, 40), grad, FillRule::NonZero, Affine::identity());

  auto fin = std::move(*std::move(*c).into_recording()).finish();
  ASSERT_EQ(fin.items.size(), 5u);
  EXPECT_TRUE(item_as<RecordedImage>(fin.items, 0));
  const auto* g1 = item_as<GroupItem>(fin.items, 1);
  ASSERT_TRUE(g1);
  EXPECT_EQ(g1->blend, BlendMode::Multiply);
  ASSERT_EQ(g1->children.size(), 1u);
  EXPECT_TRUE(item_as<RecordedImage>(g1->children, 0));
  const auto* s2 = item_as<StrokeItem>(fin.items, 2);
  ASSERT_TRUE(s2);
  EXPECT_EQ(std::count(s2->path.verbs().begin(), s2->path.verbs().end(), Verb::Move), 5);
  const auto* i3 = item_as<RecordedImage>(fin.items, 3);
  ASSERT_TRUE(i3);
  EXPECT_LT(i3->width, 110u);
  EXPECT_LT(i3->height, 20u);
  const auto* g4 = item_as<GroupItem>(fin.items, 4);
  ASSERT_TRUE(g4);
  EXPECT_EQ(g4->blend, BlendMode::Normal);
  EXPECT_EQ(g4->opacity, 1.0f);
  ASSERT_TRUE(g4->clip);
  EXPECT_EQ(g4->clip->path, rect_path(20, 20, 60, 40));
  ASSERT_EQ(g4->children.size(), 1u);
  const auto* gi = item_as<RecordedImage>(g4->children, 0);
  ASSERT_TRUE(gi);
  EXPECT_EQ(gi->width, 40u);
  EXPECT_EQ(gi->height, 20u);
}

TEST(CanvasRecording, FlushAndComposite) {
  auto c = Canvas::create_recording(10, 10);
  Paint clear = solid(0, 0, 0, 0);
  clear.blend = RasterBlend::Source;
  c->fill_rect({0, 0, 10, 10}, clear, Affine::identity());
  c->flush_raster_to_recording();
  EXPECT_EQ(c->recording()->item_count(), 0u);

  // A recording canvas drawn onto a raster one composites its pixels; the clip is ignored.
  auto raster = Canvas::create(10, 10);
  auto other = Canvas::create_recording(10, 10);
  Mask m{10, 10, std::vector<std::uint8_t>(100, 255)};
  other->fill_rect({0, 0, 10, 10}, solid(0, 1, 0), Affine::identity(), &m);
  RecordedClip clip{rect_path(0, 0, 1, 1), Affine::identity(), FillRule::NonZero};
  raster->draw_canvas(std::move(*other), Affine::identity(), 1, BlendMode::Normal, clip);
  EXPECT_EQ(raster->pixmap().pixel(5, 5), (Rgba8{0, 255, 0, 255}));

  // Two recording canvases: exactly one group, or nothing when the other is empty.
  auto a = Canvas::create_recording(10, 10);
  auto b = Canvas::create_recording(10, 10);
  b->fill_rect({0, 0, 5, 5}, solid(1, 0, 0), Affine::identity());
  a->draw_canvas(std::move(*b), Affine::identity(), 0.5, BlendMode::Screen, std::nullopt);
  a->draw_canvas(std::move(*Canvas::create_recording(10, 10)), Affine::identity(), 1, BlendMode::Normal,
                 std::nullopt);
  auto fin = std::move(*std::move(*a).into_recording()).finish();
  ASSERT_EQ(fin.items.size(), 1u);
  const auto* g = item_as<GroupItem>(fin.items, 0);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->blend, BlendMode::Screen);
  EXPECT_EQ(g->opacity, 0.5f);

  EXPECT_FALSE(std::move(*Canvas::create(1, 1)).into_recording());
}

}  // namespace
}  // namespace tolvane::render
