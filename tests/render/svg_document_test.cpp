// Layout pages as SVG documents: native elements in millimetres, drawn
// elements as recorded vectors or pictures, read back with librsvg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>

#include "map/layout.hpp"
#include "png_decode.hpp"
#include "render/svg/document.hpp"
#include "render/text/label.hpp"
#include "tool_check.hpp"

using namespace tolvane;
using namespace tolvane::render;

namespace {

constexpr double kPxPerMm = 3.7795275590551185;

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// Stands in for the page drawing: a legend-like element of a sea-blue box,
// an orange disc and a caption, the same on vectors and on pixels.
struct TestDrawing : svg::PageDrawing {
  bool vectors = true;
  int drawn = 0, pictured = 0;

  static void paint(Canvas& c, double scale) {
    const float s = float(scale);
    Paint blue;
    blue.shader = SolidShader{ColorF::from_rgba8(30, 90, 200, 255)};
    c.fill_path(*Path::rect(RectF{2 * s, 2 * s, 38 * s, 28 * s}), blue, FillRule::NonZero, Affine::identity());
    PathBuilder b;
    b.push_oval(RectF{20 * s, 6 * s, 34 * s, 20 * s});
    Paint orange;
    orange.shader = SolidShader{ColorF::from_rgba8(240, 140, 20, 255)};
    c.fill_path(*b.finish(), orange, FillRule::NonZero, Affine::identity());
    text::TextItem t;
    t.text = "Hafen Kiel";
    t.x = 4 * s;
    t.y = 24 * s;
    t.size = 9;
    t.color = {255, 255, 255, 255};
    t.line_align = 0;
    text::draw_label(c, t, s / float(kPxPerMm), 2);
  }

  svg::ElementPixels element_pixel_size(const map::Layout& l, std::uint32_t id, double dpi) const override {
    auto px = PageDrawing::element_pixel_size(l, id, dpi);
    if (!vectors) px.width = 0;
    return px;
  }
  std::expected<Canvas, std::string> draw_element(const map::Layout&, std::span<map::Map>, std::uint32_t,
                                                  std::uint32_t w, std::uint32_t h, double scale,
                                                  svg::PictureList& notes) override {
    ++drawn;
    auto c = Canvas::create_recording(w, h);
    if (!c) return std::unexpected(c.error().message);
    paint(*c, scale);
    notes.emplace_back(7, "a note of the drawing");
    return std::move(*c);
  }
  std::expected<std::optional<Pixmap>, std::string> element_image(const map::Layout& l, std::span<map::Map>,
                                                                  std::uint32_t id, double dpi) override {
    ++pictured;
    const auto px = PageDrawing::element_pixel_size(l, id, dpi);
    auto c = Canvas::create(px.width, px.height);
    if (!c) return std::unexpected(c.error().message);
    paint(*c, px.scale);
    return std::optional<Pixmap>(std::move(*c).into_pixmap());
  }
};

map::Layout page(double w, double h) {
  map::Layout l;
  l.width = w;
  l.height = h;
  return l;
}

std::optional<render::testing::Decoded> rasterise(const std::string& name, const std::string& doc) {
  const std::string path = render::testing::write_temp(name, doc);
  if (render::testing::run("rsvg-convert -d 96 -p 96 -o '" + path + ".png' '" + path + "'").status != 0) return std::nullopt;
  std::ifstream f(path + ".png", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return render::testing::decode_png(bytes);
}

}  // namespace

TEST(SvgDocument, NativeElementsInMillimetres) {
  map::Layout l = page(210, 297);
  l.add_element("a<b", 20, 30, 10, 4, map::Rectangle{{255, 0, 0, 128}, {0, 0, 0, 255}, 2, 5});
  l.add_element("Oval", 50, 60, 40, 20, map::Ellipse{{0, 128, 0, 255}, {0, 0, 0, 255}, 0});
  const auto hidden = l.add_element("Hidden", 0, 0, 10, 10, map::Rectangle{});
  l.elements.back().visible = false;
  map::TextElement many;
  for (int i = 0; i < 250; ++i) many.text += "Zeile " + std::to_string(i) + "\r\n";
  many.font_name = "O'Brien \\ Sans";
  many.size = 2;
  l.add_element("Many", 10, 10, 100, 280, many);
  map::TextElement flat;
  flat.text = "Titel — Küste\nzweite";
  flat.align = 1;
  flat.font = 1;
  l.add_element("Flat", 10, 10, 100, 0, flat);
  l.elements.back().h = 0;
  l.add_element("Thin", 10, 200, 10, 0, map::LineElement{{0, 0, 0, 255}, 0, 0, 0});
  l.elements.back().h = 0;
  l.add_element("Arrows", 10, 250, 10, 0, map::LineElement{{0, 0, 0, 255}, 3, 0, 3});
  l.elements.back().h = 0;

  TestDrawing drawing;
  auto out = svg::export_page(l, {}, 96, drawing);
  ASSERT_TRUE(out) << out.error();
  const std::string& d = out->document;
  EXPECT_NE(d.find("width=\"210mm\" height=\"297mm\" viewBox=\"0 0 210 297\""), std::string::npos);
  EXPECT_NE(d.find("xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\""), std::string::npos);
  EXPECT_EQ(d.find("<defs>"), std::string::npos);  // no gradients, clips or glyphs
  EXPECT_NE(d.find("inkscape:label=\"a&lt;b\" inkscape:groupmode=\"layer\""), std::string::npos);
  EXPECT_EQ(d.find("element-" + std::to_string(hidden) + "\""), std::string::npos);
  EXPECT_NE(d.find("<rect x=\"20\" y=\"30\" width=\"10\" height=\"4\" rx=\"2\" fill=\"#ff0000\" fill-opacity=\"0.502\" "
                   "stroke=\"#000000\" stroke-width=\"0.529\"/>"),
            std::string::npos);
  EXPECT_NE(d.find("<ellipse cx=\"70\" cy=\"70\" rx=\"20\" ry=\"10\" fill=\"#008000\" stroke=\"none\"/>"),
            std::string::npos);
  EXPECT_EQ(count(d, "<tspan"), 200u);
  EXPECT_NE(d.find("font-family=\"&apos;O\\&apos;Brien \\\\ Sans&apos;, sans-serif\""), std::string::npos);
  // 12 pt is 12 × 1.33 px, 4.223 mm; a box of height 0 keeps its first line only.
  EXPECT_NE(d.find("<text x=\"60\" y=\"12.534\" font-family=\"serif\" font-size=\"4.223\" font-weight=\"normal\" "
                   "font-style=\"normal\" text-anchor=\"middle\" letter-spacing=\"0\" fill=\"#000000\" "
                   "xml:space=\"preserve\">Titel — Küste</text>"),
            std::string::npos);
  // Width 0: half a pixel at 96 dpi; arrowheads on a 10 mm line are at most 2 mm.
  EXPECT_NE(d.find("<path d=\"M10 200L20 200\" fill=\"none\" stroke=\"#000000\" stroke-width=\"0.132\"/>"),
            std::string::npos);
  EXPECT_NE(d.find("<path d=\"M11.6 250L18.4 250\" fill=\"none\" stroke=\"#000000\" stroke-width=\"0.794\"/>"),
            std::string::npos);
  EXPECT_NE(d.find("<path d=\"M10 250L12 249.1L12 250.9Z\" fill=\"#000000\"/>"), std::string::npos);
  EXPECT_NE(d.find("<path d=\"M20 250L18 250.9L18 249.1Z\" fill=\"#000000\"/>"), std::string::npos);
  EXPECT_TRUE(out->pictures.empty());
  EXPECT_EQ(drawing.drawn + drawing.pictured, 0);

  if (render::testing::run("command -v rsvg-convert").status != 0) GTEST_SKIP() << "rsvg-convert missing";
  auto pic = rasterise("native.svg", d);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->width, 794u);  // 210 mm at 96 dpi
  // The ellipse's middle is green, the page around it white.
  const auto* c = pic->at(uint32_t(70 * kPxPerMm), uint32_t(70 * kPxPerMm));
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[1], 128);
  const auto* w = pic->at(uint32_t(150 * kPxPerMm), uint32_t(120 * kPxPerMm));
  EXPECT_EQ(w[0] + w[1] + w[2], 3 * 255);
}

TEST(SvgDocument, DrawnElementsAsVectorsOrPicturesMatchTheirPixels) {
  if (render::testing::run("command -v rsvg-convert").status != 0) GTEST_SKIP() << "rsvg-convert missing";
  map::Layout l = page(100, 80);
  l.add_element("Legende", 10, 20, 40, 30, map::Legend{});
  for (bool vectors : {true, false}) {
    SCOPED_TRACE(vectors);
    TestDrawing drawing;
    drawing.vectors = vectors;
    auto out = svg::export_page(l, {}, 96, drawing);
    ASSERT_TRUE(out) << out.error();
    const std::string& d = out->document;
    EXPECT_EQ(d.find('\0'), std::string::npos);
    if (vectors) {
      // Text stays text: glyph outlines defined once, used with the run's characters.
      EXPECT_NE(d.find("<defs>\n<path id=\"glyph1\""), std::string::npos);
      EXPECT_NE(d.find("aria-label=\"Hafen Kiel\""), std::string::npos);
      EXPECT_NE(d.find("<g transform=\"translate(10 20) scale(0.264583)\">"), std::string::npos);
      EXPECT_EQ(d.find("<image"), std::string::npos);
      ASSERT_EQ(out->pictures.size(), 1u);  // the drawing's note
      EXPECT_EQ(out->pictures[0].second, "a note of the drawing");
    } else {
      // Not drawable as vectors: a picture, with no entry in the list.
      EXPECT_NE(d.find("<image x=\"10\" y=\"20\" width=\"40\" height=\"30\" preserveAspectRatio=\"none\" "
                       "xlink:href=\"data:image/png;base64,"),
                std::string::npos);
      EXPECT_TRUE(out->pictures.empty());
      EXPECT_EQ(drawing.pictured, 1);
    }
    auto pic = rasterise(vectors ? "vectors.svg" : "picture.svg", d);
    ASSERT_TRUE(pic);
    ASSERT_EQ(pic->width, 378u);
    // The element's own pixels at the same scale, laid at its place on the page.
    auto own = drawing.element_image(l, {}, l.elements[0].id, 96);
    ASSERT_TRUE(own && *own);
    const Pixmap& pm = **own;
    const int ox = int(std::lround(10 * kPxPerMm)), oy = int(std::lround(20 * kPxPerMm));
    std::size_t off = 0, total = 0;
    for (uint32_t y = 0; y < pm.height(); ++y)
      for (uint32_t x = 0; x < pm.width(); ++x) {
        const auto* p = pm.data().data() + (std::size_t(y) * pm.width() + x) * 4;
        const auto* q = pic->at(uint32_t(ox) + x, uint32_t(oy) + y);
        // Ours is premultiplied over nothing; the page under it is white.
        int diff = 0;
        for (int k = 0; k < 3; ++k) diff = std::max(diff, std::abs(int(p[k]) + (255 - int(p[3])) - int(q[k])));
        off += diff > 60;
        ++total;
      }
    EXPECT_LT(double(off) / double(total), 0.03);
    // The disc's middle is orange on the page.
    const auto* mid = pic->at(uint32_t(ox + 27 * kPxPerMm), uint32_t(oy + 13 * kPxPerMm));
    EXPECT_NEAR(mid[0], 240, 3);
    EXPECT_NEAR(mid[1], 140, 3);
    EXPECT_NEAR(mid[2], 20, 3);
  }
}

TEST(SvgDocument, PageScaleKeepsPagesWithinTheirPixelLimits) {
  EXPECT_DOUBLE_EQ(svg::page_pixel_scale(210, 297, 96), kPxPerMm);
  EXPECT_DOUBLE_EQ(svg::page_pixel_scale(210, 297, NAN), kPxPerMm);
  EXPECT_DOUBLE_EQ(svg::page_pixel_scale(841, 1189, 600), std::sqrt(60'000'000 / (841.0 * 1189)));
  // A long strip: 12,000 pixels on its long side.
  EXPECT_NEAR(svg::page_pixel_scale(5000, 20, 600) * 5000, 12000, 1e-6);
}

TEST(SvgDocument, AnElementThatCannotBeDrawnFailsTheWholeDocument) {
  struct Failing : TestDrawing {
    std::expected<Canvas, std::string> draw_element(const map::Layout&, std::span<map::Map>, std::uint32_t,
                                                    std::uint32_t, std::uint32_t, double,
                                                    svg::PictureList&) override {
      return std::unexpected(std::string("the map frame's map is missing"));
    }
  };
  map::Layout l = page(100, 80);
  l.add_element("Rahmen", 10, 10, 50, 40, map::MapFrame{});
  Failing drawing;
  auto out = svg::export_page(l, {}, 96, drawing);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "the map frame's map is missing");
}
