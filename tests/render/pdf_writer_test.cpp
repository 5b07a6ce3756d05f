#include "render/pdf/writer.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "render/pdf/content.hpp"
#include "render/pdf/fonts.hpp"
#include "render/pdf/shading.hpp"
#include "render/zlib_codec.hpp"
#include "png_decode.hpp"
#include "tool_check.hpp"

namespace tolvane::render::pdf {
namespace {

std::string as_text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

TEST(PdfNumbers, FormattingTable) {
  struct Case {
    double v;
    unsigned d;
    const char* want;
  };
  const Case cases[] = {{2.50, 2, "2.5"},       {0.004, 2, "0"},   {-0.5, 1, "-0.5"},
                        {12.0, 6, "12"},        {-0.001, 2, "0"},  {1e20, 1, "10000000000000000"},
                        {NAN, 3, "0"},          {INFINITY, 3, "0"}, {0.125, 2, "0.13"},
                        {-0.125, 2, "-0.13"},   {1.05, 3, "1.05"}, {3.000001, 9, "3.000001"}};
  for (const Case& c : cases) {
    std::string s;
    write_number_f64(s, c.v, c.d);
    EXPECT_EQ(s, c.want) << c.v << " with " << c.d;
  }
  EXPECT_EQ(format_f32(0.5f), "0.5");
  EXPECT_EQ(format_f64(595.2755905511812), "595.275591");
}

TEST(PdfTitle, Strings) {
  EXPECT_EQ(title_string("a(b)c\\"), "(a\\(b\\)c\\\\)");
  EXPECT_EQ(title_string("a\tb"), "(ab)");
  EXPECT_EQ(title_string(""), "()");
  EXPECT_EQ(title_string(std::string(250, 'x')), "(" + std::string(200, 'x') + ")");
  EXPECT_EQ(title_string("Z\xC3\xBCrich"), "<FEFF005A00FC0072006900630068>");
  EXPECT_EQ(title_string("\xF0\x9F\x98\x80"), "<FEFFD83DDE00>");
}

TEST(PdfDocument, EmptyDocumentAndCrossReferences) {
  const std::string doc = as_text(write_document({}, "t"));
  EXPECT_EQ(doc.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  EXPECT_NE(doc.find("<< /Type /Pages /Kids [] /Count 0 >>"), std::string::npos);
  EXPECT_NE(doc.find("xref\n0 4\n0000000000 65535 f \n"), std::string::npos);
  EXPECT_NE(doc.find("trailer\n<< /Size 4 /Root 1 0 R /Info 3 0 R >>"), std::string::npos);
  // Every offset points at its "n 0 obj" line; startxref at the "x" of "xref".
  const std::size_t xref = doc.find("xref\n");
  const std::size_t sx = doc.find("startxref\n");
  EXPECT_EQ(std::stoul(doc.substr(sx + 10)), xref);
  for (int n = 1; n <= 3; ++n) {
    const std::string line = doc.substr(xref + 5 + 4 + 20 * n, 20);
    EXPECT_EQ(line.substr(10), " 00000 n \n");
    EXPECT_EQ(doc.substr(std::stoul(line.substr(0, 10)), 8), std::to_string(n) + " 0 obj\n");
  }
}

TEST(PdfDocument, StreamFramingCompressesOnlyAbove64Bytes) {
  PdfWriter w;
  const std::uint32_t a = w.reserve(), b = w.reserve();
  w.write_stream(a, "", std::string(64, 'a'), false);
  w.write_stream(b, "/X 1", std::string(65, 'b'), false);
  w.write_stream(b, "", "ignored", false);  // a second write of a number is ignored
  const std::string& out = w.out();
  EXPECT_NE(out.find("4 0 obj\n<<  /Length 64 >>\nstream\n"), std::string::npos);
  EXPECT_NE(out.find("5 0 obj\n<< /X 1 /Filter /FlateDecode /Length "), std::string::npos);
  EXPECT_EQ(out.find("ignored"), std::string::npos);
}

TEST(PdfDocument, RasterPageOpensInIndependentTools) {
  auto pm = Pixmap::create(20, 10);
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) pm->set_pixel(x, y, x < 10 ? Rgba8{255, 0, 0, 255} : Rgba8{0, 0, 0, 0});
  auto page = deflate_pixels(*pm, 210, 297);
  ASSERT_TRUE(page);
  const auto bytes = write_document({*page}, "Raster");
  const std::string doc = as_text(bytes);
  EXPECT_NE(doc.find("/MediaBox [0 0 595.28 841.89]"), std::string::npos);
  EXPECT_NE(doc.find("stream\nq 595.28 0 0 841.89 0 0 cm /Im0 Do Q\nendstream"), std::string::npos);

  const std::string path = testing::write_temp("raster.pdf", bytes);
  auto check = testing::run("qpdf --check " + path);
  EXPECT_EQ(check.status, 0) << check.output;
  auto render = testing::run("pdftoppm -png -r 10 -singlefile " + path + " " + testing::temp_path("raster"));
  ASSERT_EQ(render.status, 0) << render.output;
}

TEST(PdfDocument, PageSidesOfRasterPages) {
  auto pm = Pixmap::create(1, 1);
  struct Case {
    double in, want;
  };
  for (const Case& c : {Case{0, 210}, Case{NAN, 210}, Case{-3, 210}, Case{9000, 5000}, Case{100, 100}}) {
    auto page = deflate_pixels(*pm, c.in, c.in);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width_mm, c.want);
    EXPECT_EQ(page->height_mm, c.want);
  }
}

// The content stream of one vector page, decompressed.
std::string page_content(const std::vector<RecordedItem>& items, std::string* resources = nullptr) {
  PdfWriter w;
  GlyphFontRegistry reg;
  auto [c, r] = write_page_content(w, reg, 100, 100, 100, 100, items);
  const std::string& out = w.out();
  const std::size_t at = out.find(std::to_string(c) + " 0 obj\n");
  const std::size_t start = out.find("stream\n", at) + 7;
  const std::size_t end = out.find("\nendstream", start);
  std::string data = out.substr(start, end - start);
  if (out.substr(at, start - at).find("FlateDecode") != std::string::npos) {
    auto z = zlib::inflate({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}, 1 << 24);
    data.assign(z->begin(), z->end());
  }
  if (resources) {
    const std::size_t ra = out.find(std::to_string(r) + " 0 obj\n");
    *resources = out.substr(ra, out.find("\nendobj", ra) - ra);
  }
  return data;
}

Path rect(float l, float t, float r, float b) { return *Path::rect({l, t, r, b}); }
RecordedItem fill(ColorF c, FillRule rule = FillRule::NonZero) {
  return {FillItem{rect(0, 0, 10, 10), SolidPaint{c}, rule, Affine::identity()}};
}
RecordedItem stroke(ColorF c, StrokeStyle s = {}) { return {StrokeItem{rect(0, 0, 10, 10), c, s, Affine::identity()}}; }

TEST(PdfContent, FillsStrokesAndStateCache) {
  std::string res;
  EXPECT_EQ(page_content({fill({0, 0, 0, 1})}, &res),
            "1 0 0 -1 0 100 cm\n/G0 gs\n0 0 0 rg\n0 0 m\n10 0 l\n10 10 l\n0 10 l\nh\nf\n");
  EXPECT_NE(res.find("<< /ExtGState << /G0 << /ca 1 /CA 1 >> >> >>"), std::string::npos);

  // The same colour (0.5004 and 0.5 are both 500 thousandths) is set once.
  const std::string twice = page_content({fill({0.5004f, 0, 0, 1}), fill({0.5f, 0, 0, 1})});
  EXPECT_EQ(twice.find("rg\n"), twice.rfind("rg\n"));

  // A fill and a stroke of the same path merge into one B; with a translucent stroke they stay apart.
  const std::string merged = page_content({fill({1, 0, 0, 1}, FillRule::EvenOdd), stroke({0, 0, 1, 1})});
  EXPECT_NE(merged.find("B*\n"), std::string::npos);
  EXPECT_EQ(merged.find("f*\n"), std::string::npos);
  const std::string apart = page_content({fill({1, 0, 0, 1}), stroke({0, 0, 1, 0.9f})});
  EXPECT_NE(apart.find("f\n"), std::string::npos);
  EXPECT_NE(apart.find("S\n"), std::string::npos);

  const std::string round = page_content({stroke({0, 0, 0, 1}, {2, 4, LineCap::Round, LineJoin::Round})});
  EXPECT_NE(round.find("1 J\n1 j\n"), std::string::npos);
  EXPECT_EQ(round.find(" M\n"), std::string::npos);
  const std::string miter = page_content({stroke({0, 0, 0, 1}, {1, 0.5f, LineCap::Butt, LineJoin::Miter})});
  EXPECT_NE(miter.find("0 j\n1 M\n"), std::string::npos);
}

TEST(PdfContent, GroupsInlineOrAsTransparencyForms) {
  GroupItem g{{fill({0, 0, 0, 1})}, std::nullopt, Affine::identity(), 1, BlendMode::Normal};
  const std::string inl = page_content({{g}});
  EXPECT_NE(inl.find("q\n/G0 gs\n0 0 0 rg\n"), std::string::npos);
  EXPECT_EQ(inl.find("Do"), std::string::npos);

  g.opacity = 0.5f;
  std::string res;
  const std::string form = page_content({{g}}, &res);
  // The children are written first, so their alpha state is G0 and the group's is G1.
  EXPECT_NE(form.find("q\n/G1 gs /X"), std::string::npos);
  EXPECT_NE(res.find("/G1 << /ca 0.5 /CA 0.5 >>"), std::string::npos);

  g.opacity = 1;
  g.blend = BlendMode::Multiply;
  page_content({{g}}, &res);
  EXPECT_NE(res.find("/ca 1 /CA 1 /BM /Multiply"), std::string::npos);

  // A transform without an inverse leaves only q and Q.
  g.transform = Affine{0, 0, 0, 0, 0, 0};
  EXPECT_EQ(page_content({{g}}), "1 0 0 -1 0 100 cm\nq\nQ\n");
}

TEST(PdfShading, StopNormalisationAndFunctions) {
  const ColorF red{1, 0, 0, 1}, blue{0, 0, 1, 1};
  auto s = normalise_stops({{0.2f, red}, {0.8f, blue}});
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].offset, 0);
  EXPECT_EQ(s[3].offset, 1);
  const std::string f = gradient_function(s, false);
  EXPECT_NE(f.find("/FunctionType 3"), std::string::npos);
  EXPECT_NE(f.find("/Bounds [0.2 0.8]"), std::string::npos);
  EXPECT_NE(f.find("/Encode [0 1 0 1 0 1]"), std::string::npos);
  EXPECT_EQ(gradient_function(normalise_stops({{0, red}, {1, blue}}), false),
            "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>");
  auto hard = normalise_stops({{0, red}, {0.5f, red}, {0.5f, blue}, {1, blue}});
  ASSERT_EQ(hard.size(), 4u);
  EXPECT_EQ(format_f32(hard[1].offset), "0.49999");
  EXPECT_EQ(format_f32(hard[2].offset), "0.5");
  EXPECT_TRUE(inner_stop_offsets(normalise_stops({{0, red}, {1, blue}})).empty());
}

TEST(PdfShading, SoftMaskOnlyForVaryingAlpha) {
  auto grad = [](float a0, float a1) {
    return RecordedItem{FillItem{rect(0, 0, 10, 10),
                                 LinearGradientPaint{{{0, {1, 0, 0, a0}}, {1, {0, 0, 1, a1}}}, 0, 0, 10, 0, {}},
                                 FillRule::NonZero, Affine::identity()}};
  };
  std::string res;
  const std::string same = page_content({grad(1, 0.999f)}, &res);
  EXPECT_NE(res.find("/ca 1 /CA 1"), std::string::npos);
  EXPECT_EQ(res.find("SMask"), std::string::npos);
  EXPECT_NE(same.find("W n\n/G0 gs\n/S0 sh\nQ\n"), std::string::npos);
  const std::string varying = page_content({grad(1, 0.5f)}, &res);
  EXPECT_NE(res.find("/SMask << /Type /Mask /S /Luminosity /G "), std::string::npos);
  EXPECT_NE(varying.find("/G1 gs\n/S0 sh\n"), std::string::npos);

  RadialGradientPaint radial{{{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 1}}}, 5, 5, 5, 5, {}, -1, 4};
  page_content({{FillItem{rect(0, 0, 10, 10), radial, FillRule::NonZero, Affine::identity()}}}, &res);
  EXPECT_NE(res.find("/ShadingType 3 /Coords [5 5 0 5 5 4]"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::render::pdf
