// End to end: one drawing on a recording canvas written as PDF and checked
// by independent tools (qpdf, pdftoppm, pdftotext).
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "png_decode.hpp"
#include "render/canvas.hpp"
#include "render/pdf/writer.hpp"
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

}  // namespace
}  // namespace tolvane::render
