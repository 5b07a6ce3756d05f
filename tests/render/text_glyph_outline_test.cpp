// Font-marker outlines: the anchor rule, the fall-back to the default face
// and the process-wide cache.
#include <gtest/gtest.h>

#include <cmath>

#include "render/text/families.hpp"
#include "render/text/glyph_outline.hpp"

using namespace tolvane::render;

TEST(TextGlyphOutline, CentredOnTheAdvanceAtHalfTheAscent) {
  text::FaceRef face = text::default_regular_face();
  ASSERT_TRUE(face);
  const float em = face->units_per_em(), asc = face->ascender();
  // "A" stands on the baseline and is drawn symmetrically within its advance.
  auto a = text::glyph_outline_path(*face, U'A');
  ASSERT_TRUE(a);
  const RectF& b = a->bounds();
  EXPECT_NEAR(b.bottom, asc / 2 / em, 0.002);    // baseline half the ascent below the point
  EXPECT_NEAR(b.left + b.right, 0, 0.01);        // middle of the advance on the point
  EXPECT_LT(b.top, 0);
  // "_" hangs below the baseline: its top lies below the point.
  auto u = text::glyph_outline_path(*face, U'_');
  ASSERT_TRUE(u);
  EXPECT_GT(u->bounds().top, asc / 2 / em);
  EXPECT_FALSE(text::glyph_outline_path(*face, U' '));        // no outline
  EXPECT_FALSE(text::glyph_outline_path(*face, char32_t(0xE000)));  // not in the face
}

TEST(TextGlyphOutline, MissingFamiliesFallBackToTheDefaultFace) {
  auto plain = text::marker_glyph_outline("", U'Ä');
  ASSERT_TRUE(plain);
  for (const char* name : {"No Such Symbols", "   ", "no such symbols"}) {
    auto g = text::marker_glyph_outline(name, U'Ä');
    ASSERT_TRUE(g) << name;
    EXPECT_EQ(*g, *plain) << name;
  }
  EXPECT_FALSE(text::marker_glyph_outline("No Such Symbols", char32_t(0xE000)));
  // The same answer again comes from the cache: the very same outline.
  EXPECT_EQ(text::marker_glyph_outline("No Such Symbols", U'Ä'), text::marker_glyph_outline("No Such Symbols", U'Ä'));
}

TEST(TextGlyphOutline, PairsPastTheCacheLimitAreStillAnswered) {
  text::FaceRef face = text::default_regular_face();
  ASSERT_TRUE(face);
  // 4,200 distinct pairs: Latin, Greek and Cyrillic letters under many names.
  std::shared_ptr<const Path> last;
  for (int i = 0; i < 4200; ++i) last = text::marker_glyph_outline("Family " + std::to_string(i), U'Ж');
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, *text::glyph_outline_path(*face, U'Ж'));
  // Past the limit nothing is stored: asked again, built again.
  EXPECT_NE(text::marker_glyph_outline("Family 4199", U'Ж'), last);
}
