#include <gtest/gtest.h>

#include <cmath>

#include "render/map/label_output.hpp"
#include "render/map/marker_sprites.hpp"
#include "render/map/markers.hpp"
#include "render/map/point_bins_paint.hpp"
#include "render/map/symbol_drawing.hpp"
#include "render/text/families.hpp"
#include "render/text/glyph_outline.hpp"

using namespace tolvane;
using namespace tolvane::render;

namespace {

map::Symbol plain(map::MarkerShape::Kind kind, float size) {
  map::Symbol s;
  s.fill = {255, 0, 0, 255};
  s.stroke = {0, 0, 0, 0};
  s.size = size;
  s.marker.kind = kind;
  return s;
}

Canvas blank(uint32_t w, uint32_t h) { return std::move(*Canvas::create(w, h)); }

}  // namespace

TEST(MapMarkers, ShapeOutlines) {
  using K = map::MarkerShape::Kind;
  map::MarkerShape star{K::Star, {}};
  auto p = marker_path(0, 0, 10, star);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->points()[0].x, 0, 1e-5);
  EXPECT_NEAR(p->points()[0].y, -12, 1e-5);
  EXPECT_NEAR(p->points()[1].x, 2.94, 0.01);
  EXPECT_NEAR(p->points()[1].y, -4.05, 0.01);
  auto sq = marker_path(0, 0, 10, {K::Square, {}});
  ASSERT_TRUE(sq);
  EXPECT_FLOAT_EQ(sq->bounds().width(), 18);
  EXPECT_FALSE(marker_path(NAN, 0, 10, {K::Triangle, {}}));
  map::MarkerShape space{K::Char, {" ", ""}};
  EXPECT_FALSE(marker_path(0, 0, 10, space));  // no outline known and nothing to draw
  map::MarkerShape unknown{K::Char, {"\xf4\x8f\xbf\xbd", ""}};  // in no font: a circle instead
  auto circle = marker_path(0, 0, 10, unknown);
  ASSERT_TRUE(circle);
  EXPECT_FLOAT_EQ(circle->bounds().width(), 20);
}

TEST(MapMarkers, CharacterMarkersUseTheFontsGlyph) {
  using K = map::MarkerShape::Kind;
  // The glyph's em outline (its advance centred on the point, the baseline
  // half the ascent below) scaled to the marker; an unknown family falls back
  // to the default font.
  auto em = text::glyph_outline_path(*text::default_regular_face(), U'A');
  ASSERT_TRUE(em);
  for (const char* family : {"", "No Such Family"}) {
    auto a = marker_path(50, 40, 10, {K::Char, {"A", family}});
    ASSERT_TRUE(a) << family;
    const RectF& b = a->bounds();
    const float k = b.height() / em->bounds().height();
    EXPECT_NEAR(b.left, 50 + em->bounds().left * k, 1e-3);
    EXPECT_NEAR(b.bottom, 40 + em->bounds().bottom * k, 1e-3);
    EXPECT_GT(b.bottom, 41);  // "A" stands on a baseline below the point
    EXPECT_GT(b.height(), 8);
    EXPECT_LT(b.height(), 20);
    EXPECT_GT(b.width(), 4);
  }
  auto dot = marker_path(0, 0, 10, {K::Char, {".", ""}});
  ASSERT_TRUE(dot);
  EXPECT_LT(dot->bounds().height(), 5);  // not a circle standing in for it

  // The reach takes the glyph's own extent, never less than 0.6 of the size.
  map::Symbol s = plain(K::Char, 10);
  s.marker.glyph.ch = "W";
  float reach = marker_extent(s, {});
  EXPECT_GE(reach, 6);
  EXPECT_LT(reach, 10);

  Canvas c = blank(40, 40);
  s.fill = {0, 0, 0, 255};
  s.size = 30;
  draw_marker(c, 20, 20, s, 1, std::nullopt, 1);
  int inked = 0;
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 40; ++x) inked += c.pixmap().pixel(x, y).a > 128;
  EXPECT_GT(inked, 30);
  EXPECT_LT(inked, 500);  // a letter's strokes, not a filled disc of 700 pixels
}

TEST(MapMarkers, ExtentOfPlainAndLayeredMarkers) {
  map::Symbol s = plain(map::MarkerShape::Kind::Circle, 10);
  s.stroke = {0, 0, 0, 255};
  s.stroke_width = 2;
  EXPECT_FLOAT_EQ(marker_extent(s, {}), 8);
  MarkerLayerSetting far;
  far.dx = 3;
  far.dy = 4;
  far.size = 10;
  EXPECT_FLOAT_EQ(marker_extent(s, std::vector{far}), 5 + 6);
}

TEST(MapMarkers, DrawingHonoursSizeOpacityAndLayerOffsets) {
  Canvas c = blank(40, 40);
  map::Symbol s = plain(map::MarkerShape::Kind::Square, 0);  // size 0 still draws 1 x scale
  draw_marker(c, 20.5f, 20.5f, s, 0.5f, std::nullopt, 4);
  Rgba8 px = c.pixmap().pixel(20, 20);
  EXPECT_EQ(px.a, 128);
  EXPECT_EQ(c.pixmap().pixel(30, 30).a, 0);

  Canvas d = blank(40, 40);
  MarkerLayerSetting l;
  l.shape.kind = map::MarkerShape::Kind::Square;
  l.size = 1;
  l.dx = 1;
  l.rotation = 90;
  l.fill = map::Rgba{0, 0, 255, 255};
  draw_layered_marker(d, 20.5f, 20.5f, s, std::vector{l}, 0, std::nullopt, 2);
  EXPECT_EQ(d.pixmap().pixel(20, 22).b, 255);  // offset (1, 0) turned 90 degrees: 2 px below
  EXPECT_EQ(d.pixmap().pixel(20, 20).a, 0);
  draw_layered_marker(d, NAN, 1, s, {}, 0, std::nullopt, 2);
}

TEST(MapSymbolDrawing, StrokesFillsAndSelection) {
  RenderView v{40, 40, 1, 0, 0, 1, 0, 0, 0};
  DrawContext ctx{&v};
  Canvas c = blank(40, 40);
  std::vector<data::Line> lines{{{-20, 0}, {20, 0}}};
  Paint red;
  red.shader = SolidShader{ColorF{1, 0, 0, 1}};
  stroke_lines(ctx, c, lines, red, 0);  // width 0 still strokes half a pixel
  EXPECT_GT(c.pixmap().pixel(10, 19).a + c.pixmap().pixel(10, 20).a, 0);

  Canvas p = blank(40, 40);
  std::vector<data::Polygon> donut{{{{-15, -15}, {15, -15}, {15, 15}, {-15, 15}, {-15, -15}},
                                    {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}, {-5, -5}}}};
  fill_and_outline_polygon(ctx, p, donut, red, Outline{red, 0});
  EXPECT_EQ(p.pixmap().pixel(10, 10).a, 255);
  EXPECT_EQ(p.pixmap().pixel(20, 20).a, 0);  // the hole stays open
  EXPECT_EQ(p.pixmap().pixel(37, 37).a, 0);

  Canvas sel = blank(40, 40);
  draw_selected_feature(ctx, sel, data::MultiPolygon{donut}, plain(map::MarkerShape::Kind::Circle, 4), {}, 0);
  Rgba8 inside = sel.pixmap().pixel(10, 10);
  EXPECT_EQ(inside.a, 40);
  EXPECT_EQ(sel.pixmap().pixel(5, 5).g, 229);  // on the 2-point outline at x = 5
}

TEST(MapPointBins, PaintsOneCellPerKeyOnTheEmberRamp) {
  RenderView v{40, 40, 1, 0, 0, 1, 0, 0, 0};
  DrawContext ctx{&v};
  Canvas c = blank(40, 40);
  BinTable t{{{1, 1}, 1}, {{3, 1}, 100}};
  map::Symbol style = plain(map::MarkerShape::Kind::Circle, 4);
  draw_point_bins(t, c, ctx, 10, false, style);
  Rgba8 low = c.pixmap().pixel(15, 15), high = c.pixmap().pixel(35, 15);
  EXPECT_EQ(low.a, 210);
  EXPECT_EQ(high.a, 210);
  EXPECT_NE(low, high);
  EXPECT_EQ(c.pixmap().pixel(25, 35).a, 0);
}

TEST(MapMarkerSprites, QuarterPixelSpritesAreSharedAndBounded) {
  RenderView v{40, 40, 1, 0, 0, 1, 0, 0, 0};
  SpriteCache cache;
  DrawContext ctx{&v, 1, false, true, {}, &cache};
  Canvas c = blank(40, 40);
  map::Symbol s = plain(map::MarkerShape::Kind::Circle, 6);
  // Map x = device x - 20 in this view.
  draw_marker_cached(ctx, c, 10.10 - 20, 0, s);
  draw_marker_cached(ctx, c, 10.12 - 20, 0, s);
  EXPECT_EQ(cache.entries.size(), 1u);
  draw_marker_cached(ctx, c, 10.13 - 20, 0, s);
  EXPECT_EQ(cache.entries.size(), 2u);
  draw_marker_cached(ctx, c, 10.9 - 20, 0, s);  // snaps to 11.0: quarter 0 again
  EXPECT_EQ(cache.entries.size(), 2u);
  EXPECT_EQ(c.pixmap().pixel(10, 20).r, 255);
  EXPECT_EQ(c.pixmap().pixel(30, 20).a, 0);

  map::Symbol big = plain(map::MarkerShape::Kind::Circle, 60);  // more than 24 px of reach
  draw_marker_cached(ctx, c, 0, 0, big);
  EXPECT_EQ(cache.entries.size(), 2u);
  EXPECT_EQ(c.pixmap().pixel(30, 20).r, 255);

  auto rec = Canvas::create_recording(40, 40);
  ASSERT_TRUE(rec);
  draw_marker_cached(ctx, *rec, 5, 5, plain(map::MarkerShape::Kind::Star, 6));
  EXPECT_EQ(cache.entries.size(), 2u);
}

TEST(MapLabelOutput, IconsAreDrawnUprightAndTextsBecomeItems) {
  Canvas c = std::move(*Canvas::create(40, 40));
  auto img = std::make_shared<PremulImage>();
  img->width = 2;
  img->height = 2;
  img->pixels.assign(16, 255);
  LabelIcon icon{std::nullopt, 10, 10, 4, 4, img, 1};
  draw_label_icon(c, icon, 2);  // 8 x 8 device pixels round (20, 20)
  EXPECT_EQ(c.pixmap().pixel(20, 20).a, 255);
  EXPECT_EQ(c.pixmap().pixel(30, 30).a, 0);
  icon.cx = NAN;
  draw_label_icon(c, icon, 2);

  LabelItem it;
  it.text = "Rome";
  it.halo_on = true;
  it.halo_color = {255, 255, 255, 225};
  it.x = 3;
  auto t = to_text_item(it);
  EXPECT_EQ(t.text, "Rome");
  ASSERT_TRUE(t.halo_color);
  EXPECT_EQ(t.halo_color->a, 225);
  EXPECT_EQ(t.x, 3);
}
