#include "render/pdf/fonts.hpp"

#include <string>

#include <gtest/gtest.h>

#include "render/pdf/content.hpp"
#include "render/text/families.hpp"
#include "render/zlib_codec.hpp"

namespace tolvane::render::pdf {
namespace {

// Every stream of the writer's output, decompressed, in file order.
std::vector<std::string> streams(const std::string& out) {
  std::vector<std::string> all;
  for (std::size_t at = out.find("stream\n"); at != std::string::npos; at = out.find("stream\n", at + 1)) {
    if (at >= 3 && out.compare(at - 3, 3, "end") == 0) continue;
    const std::size_t start = at + 7;
    const std::size_t end = out.find("\nendstream", start);
    std::string data = out.substr(start, end - start);
    const std::size_t dict = out.rfind(" obj\n", at);
    if (out.substr(dict, at - dict).find("FlateDecode") != std::string::npos) {
      auto z = zlib::inflate({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}, 1 << 24);
      data.assign(z->begin(), z->end());
    }
    all.push_back(data);
  }
  return all;
}

std::string fmt_space(float advance) {
  std::string s;
  write_number(s, advance, 2);
  return s + " 0 0 0 0 0 d1\n";
}

std::size_t count(const std::string& s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST(PdfGlyphFonts, CodesFontsAndCharacterMaps) {
  auto face = text::default_regular_face();
  ASSERT_TRUE(face);
  ASSERT_EQ(face->units_per_em(), 2048);  // DejaVu Sans
  PdfWriter w;
  GlyphFontRegistry reg;
  for (std::uint16_t g = 1; g <= 300; ++g) {
    auto code = glyph_code(reg, w, face, g, char32_t(0x4E00 + g));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->code, std::uint8_t((g - 1) % 256));
  }
  // The first character a glyph was shown with stays in the map.
  auto again = glyph_code(reg, w, face, 1, U'Z');
  EXPECT_EQ(again->code, 0);
  ASSERT_EQ(reg.faces[0].fonts.size(), 2u);
  write_fonts(reg, w);
  const std::string& out = w.out();
  EXPECT_EQ(count(out, "/Subtype /Type3"), 2u);
  EXPECT_NE(out.find("/LastChar 255"), std::string::npos);
  EXPECT_NE(out.find("/LastChar 43"), std::string::npos);
  EXPECT_NE(out.find("/FontMatrix [0.000488281 0 0 0.000488281 0 0]"), std::string::npos);
  std::string cmaps;
  for (const auto& s : streams(out))
    if (s.starts_with("/CIDInit")) cmaps += s;
  EXPECT_EQ(count(cmaps, "beginbfchar"), 4u);  // 100 + 100 + 56, then 44
  EXPECT_NE(cmaps.find("<00> <4E01>"), std::string::npos);
  EXPECT_NE(cmaps.find("44 beginbfchar"), std::string::npos);
}

TEST(PdfGlyphFonts, SpaceAndAstralCharacters) {
  auto face = text::default_regular_face();
  PdfWriter w;
  GlyphFontRegistry reg;
  const std::uint16_t space = face->glyph_index(U' ');
  glyph_code(reg, w, face, space, U' ');
  glyph_code(reg, w, face, face->glyph_index(U'e'), U'\U0001D400');
  write_fonts(reg, w);
  const auto all = streams(w.out());
  ASSERT_GE(all.size(), 3u);
  // The space: its advance, a zero box and no path.
  EXPECT_EQ(all[0], fmt_space(face->advance(space).value()));
  EXPECT_NE(all[2].find("<00> <0020>\n<01> <D835DC00>\n"), std::string::npos);
}

TEST(PdfGlyphFonts, TextRunsInTheContentStream) {
  auto face = text::default_regular_face();
  const std::uint16_t a = face->glyph_index(U'A'), b = face->glyph_index(U'B');
  const float s = 20;
  const float adv_a = face->advance(a).value() / 2048 * s;
  GlyphRun run{{{U'A', 5, a}, {U'B', 5 + adv_a, b}}, face, {0, 0, 0, 1}, {}, s};
  PdfWriter w;
  GlyphFontRegistry reg;
  write_page_content(w, reg, 100, 100, 100, 100, {{run}});
  const auto all = streams(w.out());
  const std::string& content = all[0];
  // One adjustment before the first glyph (x = 5 pixels = 250 thousandths of the size), none between.
  EXPECT_NE(content.find("BT\n1 0 0 -1 0 0 Tm\n/T"), std::string::npos) << content;
  EXPECT_NE(content.find(" 20 Tf\n[-250<00><01>] TJ\nET\n"), std::string::npos) << content;
}

}  // namespace
}  // namespace tolvane::render::pdf
