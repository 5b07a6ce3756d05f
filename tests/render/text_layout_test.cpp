#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "render/text/families.hpp"
#include "render/text/layout.hpp"
#include "render/text/measure.hpp"

namespace tolvane::render::text {
namespace {

TEST(TextLayout, AdvancesKerningAndLimits) {
  FaceRef face = default_regular_face();
  ASSERT_TRUE(face);
  const Layout ab = layout_glyphs("AB", 20, face, nullptr);
  ASSERT_EQ(ab.glyphs.size(), 2u);
  const float a = layout_glyphs("A", 20, face, nullptr).advance;
  EXPECT_FLOAT_EQ(ab.glyphs[1].x, a + face->kerning(ab.glyphs[0].glyph, ab.glyphs[1].glyph) * pixel_scale(*face, 20));
  // Only the first 500 characters are laid out.
  EXPECT_EQ(layout_glyphs(std::string(501, 'x'), 10, face, nullptr).glyphs.size(), 500u);
  EXPECT_FLOAT_EQ(measure_default(std::string(501, 'x'), 10, false), measure_default(std::string(500, 'x'), 10, false));
  // A character no face has adds nothing; invisible characters never reach the fallbacks.
  EXPECT_EQ(layout_glyphs("\xEE\x80\x80", 10, face, nullptr).glyphs.size(), 0u);
  EXPECT_FALSE(glyph_for(U'\u200B', nullptr, face));
  EXPECT_TRUE(is_invisible(U'\u00A0'));
  EXPECT_FALSE(is_invisible(U'a'));
  EXPECT_TRUE(default_covers("Hello, world", false));
  EXPECT_FALSE(default_covers("\xEE\x80\x80", false));
}

TEST(TextMeasure, WidthsLinesAndHeights) {
  const FontSelection plain;
  EXPECT_EQ(measure_cached("", 12, false), 0);
  const float w = measure_cached("Map", 12, false);
  EXPECT_GT(w, 0);
  EXPECT_EQ(w, measure_default("Map", 12, false));
  EXPECT_EQ(measure_cached("Map", 12, false), w);  // from the cache
  EXPECT_NE(measure_cached("Map", 12.000001f, false), 0);
  // Texts at the cache's byte limit and beyond it measure the same as direct measuring.
  for (std::size_t n : {4096u, 4097u}) {
    const std::string t(n, 'i');
    EXPECT_EQ(measure_cached(t, 9, true), measure_default(t, 9, true));
  }
  // Letter spacing: one spacing between glyphs, never below 0; none for one glyph.
  EXPECT_FLOAT_EQ(measure_line("ab", 10, plain, 2, 1), measure_cached("ab", 10, false) + 2 * 1.33f);
  EXPECT_FLOAT_EQ(measure_line("a", 10, plain, 2, 1), measure_cached("a", 10, false));
  EXPECT_EQ(measure_line("abc", 10, plain, -100, 1), 0);
  EXPECT_FLOAT_EQ(measure_line("ab", 10, plain, 0, 2), 2 * measure_cached("ab", 10, false));

  TextItem item;
  item.text = "short\nmuch longer line\n";
  item.size = 10;
  EXPECT_EQ(count_lines(item.text), 3u);
  EXPECT_FLOAT_EQ(widest_line(item), measure_cached("much longer line", 10, false));
  EXPECT_FLOAT_EQ(block_height(item.text, 10), 10 * 1.25f + 10 * 1.33f * 1.25f * 2);
  EXPECT_FLOAT_EQ(block_height("", 10), 12.5f);
  std::string many;
  for (int i = 0; i < 250; ++i) many += (i == 220 ? "a very very very long line\n" : "x\n");
  EXPECT_EQ(count_lines(many), 200u);
  EXPECT_FLOAT_EQ(widest_line_of(many, 10, plain, 0), measure_cached("x", 10, false));
}

TEST(TextMeasure, InkExtentAndItalic) {
  const auto [l, r] = line_ink_extent("H", 40, {}, 0);
  EXPECT_GT(l, 0);
  EXPECT_GT(r, l);
  EXPECT_LT(r, measure_default("H", 40 / 1.33f, false) + 1);
  FontSelection italic;
  italic.italic = true;
  const auto [il, ir] = line_ink_extent("H", 40, italic, 0);
  EXPECT_GT(ir, r);  // slanted ink reaches further right
  // Italic does not change the width of a default face.
  EXPECT_EQ(measure("Hello", 10, italic), measure("Hello", 10, {}));
  EXPECT_EQ(line_ink_extent(" ", 40, {}, 0), (std::pair<float, float>{0, 0}));
}

TEST(TextDrawing, BlendPixelRule) {
  auto c = Canvas::create(2, 1);
  blend_pixel(*c, 0, 0, 0xFF0000FF, 0.5f);  // opaque red at half coverage
  EXPECT_EQ(c->pixmap().pixel(0, 0), (Rgba8{128, 0, 0, 128}));
  blend_pixel(*c, 0, 0, 0xFF0000FF, 0);
  blend_pixel(*c, -1, 0, 0xFF0000FF, 1);
  blend_pixel(*c, 2, 0, 0xFF0000FF, 1);
  EXPECT_EQ(c->pixmap().pixel(1, 0), (Rgba8{}));
}

TEST(TextDrawing, RasterAndRecordedText) {
  auto c = Canvas::create(100, 40);
  draw_default_font(*c, "II", 50, 20, 30, 0xFF000000, false, 0, 0);
  std::uint32_t inked = 0;
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 0; x < 100; ++x) inked += c->pixmap().pixel(x, y).a > 128;
  EXPECT_GT(inked, 50u);
  EXPECT_EQ(c->pixmap().pixel(5, 20).a, 0);

  auto rec = Canvas::create_recording(100, 40);
  FontSelection italic;
  italic.italic = true;
  draw_styled(*rec, "Hi", 10, 20, 20, 0xFF000000, italic, 0);
  auto fin = std::move(*std::move(*rec).into_recording()).finish();
  ASSERT_EQ(fin.items.size(), 1u);
  const auto& run = std::get<GlyphRun>(fin.items[0].value);
  EXPECT_EQ(run.glyphs.size(), 2u);
  EXPECT_FLOAT_EQ(run.transform.kx, -0.2126f);
  EXPECT_EQ(run.glyphs[0].ch, U'H');
}

}  // namespace
}  // namespace tolvane::render::text
