#include "render/svg/items.hpp"

#include <gtest/gtest.h>

#include "render/text/families.hpp"

namespace tolvane::render::svg {
namespace {

Path rect() { return *Path::rect({0, 0, 10, 4}); }

std::string body_of(const std::vector<RecordedItem>& items, SvgContext* ctx_out = nullptr) {
  SvgContext ctx;
  std::string body;
  EXPECT_TRUE(write_items(body, ctx, items));
  if (ctx_out) *ctx_out = std::move(ctx);
  return body;
}

TEST(SvgNumbers, Formatting) {
  EXPECT_EQ(fmt_num(1.50, 2), "1.5");
  EXPECT_EQ(fmt_num(2.00, 2), "2");
  EXPECT_EQ(fmt_num(-0.001, 2), "0");
  EXPECT_EQ(fmt_num(NAN, 2), "0");
  EXPECT_EQ(xml_escape("a<b & 'c' \"d\"\t\x7f"), "a&lt;b &amp; &apos;c&apos; &quot;d&quot;");
}

TEST(SvgItems, FillsStrokesAndTransforms) {
  const ColorF red{1, 0, 0, 1}, half{1, 0, 0, 0.5f};
  StrokeStyle miter{1, 0.5f, LineCap::Butt, LineJoin::Miter};
  // An opaque fill and stroke of one path merge; a translucent fill does not.
  EXPECT_EQ(body_of({{FillItem{rect(), SolidPaint{red}, FillRule::NonZero, {}}}, {StrokeItem{rect(), red, miter, {}}}}),
            "<path d=\"M0 0L10 0L10 4L0 4Z\" fill=\"#ff0000\" stroke=\"#ff0000\" stroke-width=\"1\" "
            "stroke-miterlimit=\"1\"/>\n");
  const std::string apart =
      body_of({{FillItem{rect(), SolidPaint{{1, 0, 0, 0.99f}}, FillRule::EvenOdd, {}}}, {StrokeItem{rect(), red, miter, {}}}});
  EXPECT_NE(apart.find("fill-opacity=\"0.99\" fill-rule=\"evenodd\" stroke=\"none\"/>"), std::string::npos);
  EXPECT_NE(apart.find("fill=\"none\" stroke=\"#ff0000\""), std::string::npos);
  EXPECT_NE(body_of({{FillItem{rect(), SolidPaint{half}, FillRule::NonZero, Affine::translate(10, 20)}}})
                .find("fill=\"#ff0000\" fill-opacity=\"0.5\" stroke=\"none\" transform=\"matrix(1 0 0 1 10 20)\""),
            std::string::npos);
  EXPECT_NE(body_of({{StrokeItem{rect(), red, {2, 4, LineCap::Round, LineJoin::Bevel}, {}}}})
                .find("stroke-linecap=\"round\" stroke-linejoin=\"bevel\""),
            std::string::npos);
}

TEST(SvgItems, GradientsClipsAndGroups) {
  LinearGradientPaint lin{{{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 0.5f}}}, 0, 0, 10, 0, {}};
  RadialGradientPaint rad{{{0, {1, 1, 1, 1}}, {1, {0, 0, 0, 1}}}, 5, 5, 5, 5, {}, 0, -2};
  GroupItem g{{{FillItem{rect(), rad, FillRule::NonZero, {}}}},
              RecordedClip{rect(), {}, FillRule::EvenOdd},
              {},
              0.5f,
              BlendMode::Multiply};
  SvgContext ctx;
  const std::string body = body_of({{FillItem{rect(), lin, FillRule::NonZero, {}}}, {g}}, &ctx);
  EXPECT_NE(ctx.defs.find("<linearGradient id=\"gradient1\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"10\" "
                          "y2=\"0\" gradientTransform=\"matrix(1 0 0 1 0 0)\"><stop offset=\"0\" stop-color=\"#ff0000\"/>"
                          "<stop offset=\"1\" stop-color=\"#0000ff\" stop-opacity=\"0.5\"/></linearGradient>"),
            std::string::npos);
  EXPECT_NE(ctx.defs.find("<clipPath id=\"clip2\" clipPathUnits=\"userSpaceOnUse\"><path d=\"M0 0L10 0L10 4L0 4Z\" "
                          "clip-rule=\"evenodd\"/></clipPath>"),
            std::string::npos);
  EXPECT_NE(ctx.defs.find("fx=\"5\" fy=\"5\" cx=\"5\" cy=\"5\" r=\"0\""), std::string::npos);
  EXPECT_NE(body.find("<g clip-path=\"url(#clip2)\">\n<g opacity=\"0.5\" style=\"mix-blend-mode:multiply;isolation:isolate\">"),
            std::string::npos);
  EXPECT_NE(body.find("</g>\n</g>\n"), std::string::npos);
  GroupItem plain{{{FillItem{rect(), SolidPaint{}, FillRule::NonZero, {}}}}, std::nullopt, {}, 0.9995f, BlendMode::Normal};
  EXPECT_EQ(body_of({{plain}}).substr(0, 32), "<g style=\"isolation:isolate\">\n<p");
}

TEST(SvgItems, GlyphsAreDefinedOnceAndImagesEmbedded) {
  auto face = text::default_regular_face();
  ASSERT_TRUE(face);
  GlyphRun run{{{U'A', 0, face->glyph_index(U'A')}, {U' ', 5, face->glyph_index(U' ')}, {U'A', 10, face->glyph_index(U'A')}},
               face, {0, 0, 0, 1}, {}, 20};
  SvgContext ctx;
  const std::string body = body_of({{run}, {run}}, &ctx);
  EXPECT_NE(body.find("<g aria-label=\"A A\" fill=\"#000000\">"), std::string::npos);
  EXPECT_EQ(std::count(ctx.defs.begin(), ctx.defs.end(), '\n'), 1);  // one outline for A; the space has none
  std::size_t uses = 0;
  for (std::size_t p = body.find("<use"); p != std::string::npos; p = body.find("<use", p + 1)) ++uses;
  EXPECT_EQ(uses, 4u);

  auto px = Pixmap::create(2, 2);
  px->set_pixel(0, 0, {255, 0, 0, 255});
  Recording r(2, 2);
  r.add_image(*px, {}, 0.9995f, false);
  const std::string img = body_of(std::move(r).finish().items);
  EXPECT_NE(img.find("<image width=\"2\" height=\"2\" preserveAspectRatio=\"none\" image-rendering=\"optimizeSpeed\" "
                     "opacity=\"1\" xlink:href=\"data:image/png;base64,iVBOR"),
            std::string::npos);
  // A picture whose planes are broken fails the writer.
  RecordedImage broken{4, 4, {1, 2, 3}, std::nullopt, {}, 1, true};
  SvgContext c2;
  std::string b2;
  EXPECT_FALSE(write_items(b2, c2, {{broken}}));
}

}  // namespace
}  // namespace tolvane::render::svg
