// Right-to-left and complex-script text: glyphs and positions checked against
// HarfBuzz's own hb-shape on the same font files, text read back from a PDF
// by pdftotext, and the notice for characters no font has.
#include <cmath>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data/dataset.hpp"
#include "map/map.hpp"
#include "render/canvas.hpp"
#include "render/pdf/writer.hpp"
#include "render/render_view.hpp"
#include "render/text/discovery.hpp"
#include "render/text/families.hpp"
#include "render/text/layout.hpp"
#include "tool_check.hpp"

namespace tolvane::render::text_shaping_test {
namespace {

using text::Face;
using text::FaceRef;

const std::string kNoto = "/usr/share/fonts/truetype/noto/";
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

FaceRef pinned(const std::string& path) {
  auto bytes = text::load_font_file(path);
  if (!bytes) return nullptr;
  return Face::parse(*bytes, 0);
}

struct RefGlyph {
  int glyph;
  double dx, dy, ax;
};

// hb-shape's glyphs in visual order, positions in font units.
std::vector<RefGlyph> hb_shape(const std::string& font, const std::string& utf8, const std::string& direction) {
  auto r = render::testing::run("LC_ALL=C.UTF-8 hb-shape --output-format=json --no-glyph-names --direction=" + direction +
                                " '" + font + "' '" + utf8 + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  std::vector<RefGlyph> out;
  for (const auto& g : nlohmann::json::parse(r.output, nullptr, false))
    out.push_back({g["g"].get<int>(), g["dx"].get<double>(), g["dy"].get<double>(), g["ax"].get<double>()});
  return out;
}

// Our layout at one pixel per font unit, compared glyph by glyph with the
// reference pieces laid one after another.
void expect_matches(const text::Layout& lay, const std::vector<RefGlyph>& want, const std::string& what) {
  ASSERT_EQ(lay.glyphs.size(), want.size()) << what;
  double pen = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(lay.glyphs[i].glyph, want[i].glyph) << what << " glyph " << i;
    EXPECT_NEAR(lay.glyphs[i].x, pen + want[i].dx, 1e-3) << what << " glyph " << i;
    EXPECT_NEAR(lay.glyphs[i].y, -want[i].dy, 1e-3) << what << " glyph " << i;
    pen += want[i].ax;
  }
  EXPECT_NEAR(lay.advance, pen, 1e-3) << what;
}

struct ScriptCase {
  std::string font, text;
  bool rtl;
};

const ScriptCase kCases[] = {
    {kNoto + "NotoSansArabic-Regular.ttf", "القاهرة", true},
    // Marks the font raises and shifts onto their letters.
    {kNoto + "NotoSansArabic-Regular.ttf", "مُحَمَّد", true},
    {kNoto + "NotoSansHebrew-Regular.ttf", "ירושלים", true},
    {kNoto + "NotoSansDevanagari-Regular.ttf", "नई दिल्ली", false},
    {kDejaVu, "ירושלים", true},
};

TEST(TextShaping, GlyphsAndPositionsAreHarfBuzzs) {
  for (const ScriptCase& c : kCases) {
    FaceRef face = pinned(c.font);
    ASSERT_TRUE(face) << c.font << " (scripts/setup.sh installs it)";
    const auto lay = text::layout_glyphs(c.text, face->units_per_em(), face, nullptr);
    expect_matches(lay, hb_shape(c.font, c.text, c.rtl ? "rtl" : "ltr"), c.text);
    EXPECT_TRUE(lay.missing.empty());
  }
  // Arabic letters take their joined forms: no glyph is the isolated form of its letter.
  FaceRef arabic = pinned(kNoto + "NotoSansArabic-Regular.ttf");
  const auto cairo = text::layout_glyphs("القاهرة", 20, arabic, nullptr);
  int joined = 0;
  for (const auto& g : cairo.glyphs) joined += g.glyph != arabic->glyph_index(g.ch) ? 1 : 0;
  EXPECT_GE(joined, 4);
  // The Devanagari vowel sign i is drawn before its consonant, within one cluster.
  FaceRef deva = pinned(kNoto + "NotoSansDevanagari-Regular.ttf");
  const auto delhi = text::layout_glyphs("दि", 20, deva, nullptr);
  ASSERT_EQ(delhi.glyphs.size(), 2u);
  EXPECT_EQ(delhi.glyphs[1].glyph, deva->glyph_index(U'द'));
  EXPECT_EQ(text::glyph_text(delhi, delhi.glyphs[0]), U"दि");
  EXPECT_EQ(text::glyph_text(delhi, delhi.glyphs[1]), U"");
}

// Bidi by hand (UAX #9): a paragraph that starts with Hebrew is right to
// left, so the Latin word is placed first from the left, then the space and
// the Hebrew word, itself right to left; digits inside Hebrew keep their order.
TEST(TextShaping, MixedDirectionsAreInVisualOrder) {
  FaceRef face = pinned(kDejaVu);
  ASSERT_TRUE(face);
  const float em = face->units_per_em();
  auto joined = [](std::vector<RefGlyph> a, const std::vector<RefGlyph>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  expect_matches(text::layout_glyphs("ירושלים Jerusalem", em, face, nullptr),
                 joined(hb_shape(kDejaVu, "Jerusalem", "ltr"), hb_shape(kDejaVu, "ירושלים ", "rtl")), "he-en");
  expect_matches(text::layout_glyphs("Jerusalem ירושלים", em, face, nullptr),
                 joined(hb_shape(kDejaVu, "Jerusalem ", "ltr"), hb_shape(kDejaVu, "ירושלים", "rtl")), "en-he");
  expect_matches(text::layout_glyphs("שנת 2024", em, face, nullptr),
                 joined(hb_shape(kDejaVu, "2024", "ltr"), hb_shape(kDejaVu, "שנת ", "rtl")), "he-digits");
}

TEST(TextShaping, PdfTextReadsInLogicalOrder) {
  if (render::testing::run("command -v pdftotext").status != 0) GTEST_SKIP() << "pdftotext missing";
  auto canvas = Canvas::create_recording(400, 260);
  ASSERT_TRUE(canvas);
  float y = 40;
  for (const ScriptCase& c : kCases) {
    FaceRef face = pinned(c.font);
    ASSERT_TRUE(face) << c.font;
    text::draw_layout(*canvas, text::layout_glyphs(c.text, 24, face, nullptr), 20, y, 24, 0xFF000000u);
    y += 40;
  }
  auto rec = std::move(*canvas).into_recording();
  ASSERT_TRUE(rec);
  std::vector<pdf::PdfPage> pages;
  pages.push_back(pdf::VectorPage{std::move(*rec).finish(), 400 * 25.4 / 96, 260 * 25.4 / 96});
  const std::string path = render::testing::write_temp("shaped.pdf", pdf::write_document(std::move(pages), "Scripts"));
  auto out = render::testing::run("pdftotext -enc UTF-8 " + path + " -");
  ASSERT_EQ(out.status, 0) << out.output;
  // pdftotext brackets right-to-left lines with embedding marks; they are not text.
  std::string plain;
  for (std::size_t i = 0; i < out.output.size();) {
    if (out.output.compare(i, 3, "\u202B") == 0 || out.output.compare(i, 3, "\u202C") == 0 ||
        out.output.compare(i, 3, "\u202A") == 0) {
      i += 3;
      continue;
    }
    plain += out.output[i++];
  }
  for (const ScriptCase& c : kCases) EXPECT_NE(plain.find(c.text), std::string::npos) << c.text << "\n" << plain;
}

TEST(TextShaping, InstalledFamiliesStandInForMissingScripts) {
  if (text::builtin_fonts_only()) {
    // The test programs force the built-in face; look at the installed fonts in a child.
    auto r = render::testing::run("TOLVANE_TEST_SYSTEM_FONTS=1 /proc/" + std::to_string(getpid()) +
                                  "/exe --gtest_filter=TextShaping.InstalledFamiliesStandInForMissingScripts");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    return;
  }
  FaceRef latin = pinned(kNoto + "NotoSans-Regular.ttf");
  ASSERT_TRUE(latin);
  ASSERT_EQ(latin->glyph_index(U'न'), 0);
  const auto lay = text::layout_glyphs("नई दिल्ली", 20, latin, nullptr);
  EXPECT_TRUE(lay.missing.empty());
  ASSERT_FALSE(lay.glyphs.empty());
  // The whole name comes from one face that has the script.
  for (const auto& g : lay.glyphs) {
    EXPECT_NE(g.face, latin);
    EXPECT_EQ(g.face, lay.glyphs[0].face);
  }
  EXPECT_NE(lay.glyphs[0].face->glyph_index(U'ि'), 0);
}

// A label with a character no font has is drawn without it, and the export says so once.
TEST(TextShaping, MissingCharacterGivesANotice) {
  map::Map m = map::Map::create("m");
  m.basemap = map::Basemap::Blank;
  data::Dataset d("places", data::GeometryKind::Point, {{"name", data::FieldType::Text, {}}});
  d.push_feature(data::Point{0, 0}, {data::Value("Lost \U0010FFFD")});
  d.push_feature(data::Point{-40, 0}, {data::Value("Found")});
  m.layers.insert(m.layers.begin(), map::Layer::new_for_table(m.allocate_id(), std::move(d)));
  m.layers.front().labels.enabled = true;
  m.layers.front().labels.base.field = "name";
  const RenderView view{400, 200, 1, 0, 0, 40000, 0, 0, 0};
  std::vector<std::string> messages;
  auto png = render_map_picture(m, view, PictureFormat::Png, &messages);
  ASSERT_TRUE(png) << png.error();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Label \"Lost \U0010FFFD\": no installed font has \U0010FFFD (U+10FFFD); it is not drawn");
  // Each text is named once however often it is laid out while listening.
  text::MissingCharacterLog log;
  FaceRef face = pinned(kDejaVu);
  for (int i = 0; i < 3; ++i) text::layout_glyphs("a\U0010FFFD\U0010FFFE", 10, face, nullptr);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].missing, (std::vector<char32_t>{0x10FFFD, 0x10FFFE}));
}

}  // namespace
}  // namespace tolvane::render::text_shaping_test
