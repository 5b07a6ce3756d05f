// End to end: one drawing on a recording canvas written as PDF and checked
// by independent tools (qpdf, pdftoppm, pdftotext).
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "png_decode.hpp"
#include "render/canvas.hpp"
#include "render/pdf/writer.hpp"
#include "render/png.hpp"
#include "render/svg/items.hpp"
#include "render/text/layout.hpp"
#include "tool_check.hpp"

namespace tolvane::render {
namespace {

// A 200 × 100 pixel drawing: a red square, a blue stroke, a dashed line, a gradient and two words.
Canvas drawing() {
  auto c = Canvas::create_recording(200, 100);
  c->fill_rect({10, 10, 60, 60}, Paint{SolidShader{{1, 0, 0, 1}}}, Affine::identity());
  PathBuilder pb;
  pb.move_to(70, 10);
  pb.line_to(190, 10);
  c->stroke_path(*pb.finish(), Paint{SolidShader{{0, 0, 1, 1}}}, Stroke{4}, Affine::identity());
  PathBuilder dash;
  dash.move_to(70, 90);
  dash.line_to(190, 90);
  Stroke dashed{2};
  dashed.dash = StrokeDash{{6, 4}, 0};
  c->stroke_path(*dash.finish(), Paint{SolidShader{{0, 0, 0, 1}}}, dashed, Affine::identity());
  Paint grad{LinearShader{{{0, {0, 1, 0, 1}}, {1, {0, 0, 0, 1}}}, 120, 0, 190, 0, Affine::identity()}};
  c->fill_rect({120, 20, 190, 50}, grad, Affine::identity());
  text::draw_default_font(*c, "Tolvane maps", 90, 70, 14, 0xFF202020, false, 0, 0);
  return std::move(*c);
}

TEST(Documents, PdfOpensRendersAndKeepsText) {
  auto rec = drawing().into_recording();
  ASSERT_TRUE(rec);
  std::vector<pdf::PdfPage> pages;
  pages.push_back(pdf::VectorPage{std::move(*rec).finish(), 200 * 25.4 / 96, 100 * 25.4 / 96});
  const auto bytes = pdf::write_document(std::move(pages), "Drawing");
  const std::string path = testing::write_temp("drawing.pdf", bytes);

  auto check = testing::run("qpdf --check " + path);
  EXPECT_EQ(check.status, 0) << check.output;
  auto text = testing::run("pdftotext " + path + " -");
  EXPECT_NE(text.output.find("Tolvane maps"), std::string::npos) << text.output;

  const std::string png = testing::temp_path("drawing");
  auto render = testing::run("pdftoppm -png -r 72 -singlefile " + path + " " + png);
  ASSERT_EQ(render.status, 0) << render.output;
  std::ifstream f(png + ".png", std::ios::binary);
  std::vector<std::uint8_t> png_bytes((std::istreambuf_iterator<char>(f)), {});
  auto img = testing::decode_png(png_bytes);
  ASSERT_TRUE(img);
  // 72 dpi of a 96 dpi drawing: every coordinate times 0.75.
  ASSERT_EQ(img->width, 150u);
  const auto* red = img->at(26, 26);
  EXPECT_GT(red[0], 240);
  EXPECT_LT(red[1], 20);
  const auto* blue = img->at(97, 7);
  EXPECT_GT(blue[2], 200);
  EXPECT_LT(blue[0], 60);
  const auto* green = img->at(92, 26);  // gradient start
  EXPECT_GT(green[1], 180);
  const auto* white = img->at(5, 95 * 3 / 4);
  EXPECT_GT(white[0], 240);
}

TEST(Documents, SvgOpensInRsvg) {
  auto rec = drawing().into_recording();
  ASSERT_TRUE(rec);
  auto fin = std::move(*rec).finish();
  svg::SvgContext ctx;
  std::string body;
  ASSERT_TRUE(svg::write_items(body, ctx, fin.items));
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"200\" height=\"100\" viewBox=\"0 0 200 100\">\n"
      "<rect width=\"200\" height=\"100\" fill=\"#ffffff\"/>\n<defs>\n" +
      ctx.defs + "</defs>\n" + body + "</svg>\n";
  const std::string path = testing::write_temp("drawing.svg", doc);
  const std::string png = testing::temp_path("drawing_svg.png");
  auto r = testing::run("rsvg-convert -o " + png + " " + path);
  ASSERT_EQ(r.status, 0) << r.output;
  std::ifstream f(png, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  auto img = testing::decode_png(bytes);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->width, 200u);
  EXPECT_GT(img->at(35, 35)[0], 240);
  EXPECT_LT(img->at(35, 35)[1], 20);
  EXPECT_GT(img->at(130, 10)[2], 200);
  EXPECT_GT(img->at(122, 35)[1], 180);
  // Some ink where the words are.
  int dark = 0;
  for (std::uint32_t x = 40; x < 140; ++x)
    for (std::uint32_t y = 62; y < 78; ++y) dark += img->at(x, y)[0] < 100;
  EXPECT_GT(dark, 50);
}

TEST(Documents, RasterCanvasToPng) {
  auto c = Canvas::create(50, 20);
  c->fill_rect({0, 0, 50, 20}, Paint{SolidShader{{1, 1, 1, 1}}}, Affine::identity());
  text::draw_default_font(*c, "Tolvane", 25, 10, 14, 0xFF000000, false, 0, 0);
  auto bytes = png::encode_pixmap(c->pixmap());
  ASSERT_TRUE(bytes);
  auto img = testing::decode_png(*bytes);
  ASSERT_TRUE(img);
  int dark = 0;
  for (std::uint32_t x = 0; x < 50; ++x)
    for (std::uint32_t y = 0; y < 20; ++y) dark += img->at(x, y)[0] < 128;
  EXPECT_GT(dark, 30);
  EXPECT_EQ(img->at(1, 1)[0], 255);
}

}  // namespace
}  // namespace tolvane::render
