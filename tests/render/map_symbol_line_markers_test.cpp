#include <gtest/gtest.h>

#include <cmath>

#include "render/canvas.hpp"
#include "render/map/line_markers.hpp"
#include "render/map/symbol_drawing.hpp"

namespace map_symbol_line_markers_test {

using namespace tolvane;
using namespace tolvane::render;
namespace lm = tolvane::render::line_markers;

lm::Measured line(std::vector<lm::Vec2> pts) { return *lm::measure_points(pts); }

map::LineMarkers markers(uint8_t at, float interval = 10, float along = 0) {
  map::LineMarkers m;
  m.at = at;
  m.interval = interval;
  m.offset_along = along;
  m.size = 4;
  return m;
}

std::vector<double> xs(const std::vector<lm::Placed>& marks) {
  std::vector<double> out;
  for (const auto& p : marks) out.push_back(std::round(p.pos.x * 1000) / 1000);
  return out;
}

std::vector<lm::Placed> collect(const lm::Measured& l, const map::LineMarkers& m) {
  return lm::collect_marks(std::span(&l, 1), m, 1, 1000, 1000, 10);
}

TEST(MapLineMarkers, MeasuringDropsRepeatsAndNonFinitePoints) {
  auto m = lm::measure_points(std::vector<lm::Vec2>{{0, 0}, {0, 0}, {3, 4}});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->points.size(), 2u);
  EXPECT_DOUBLE_EQ(m->total(), 5);
  EXPECT_FALSE(lm::measure_points(std::vector<lm::Vec2>{{0, 0}, {NAN, 1}}));

  auto at = lm::position_at(*m, 2.5);
  EXPECT_DOUBLE_EQ(at.pos.x, 1.5);
  EXPECT_DOUBLE_EQ(at.pos.y, 2);
  EXPECT_DOUBLE_EQ(lm::position_at(*m, 99).pos.x, 3);  // clamped to the end
}

TEST(MapLineMarkers, PlacementsAlongTheLine) {
  using namespace map::marker_placement;
  const auto straight = line({{0, 5}, {35, 5}});
  const auto two = line({{0, 5}, {10, 5}, {20, 5}});
  struct Case {
    const char* what;
    const lm::Measured* l;
    map::LineMarkers m;
    std::vector<double> want;
  } cases[] = {
      {"interval", &straight, markers(kInterval), {0, 10, 20, 30}},
      {"interval moved along reaches the end", &straight, markers(kInterval, 10, 5), {5, 15, 25, 35}},
      {"a mark on a shared vertex comes once", &two, markers(kInterval), {0, 10, 20}},
      {"ends are not doubled by vertices", &two, markers(kVertices | kFirst | kLast), {0, 10, 20}},
      {"first and last", &two, markers(kFirst | kLast), {0, 20}},
      {"middle and segment middles", &two, markers(kMiddle | kSegmentMiddles), {10, 5, 15}},
  };
  for (const Case& c : cases) EXPECT_EQ(xs(collect(*c.l, c.m)), c.want) << c.what;
}

TEST(MapLineMarkers, InnerVertexPointsAlongTheBisector) {
  auto bend = line({{0, 0}, {10, 0}, {10, 10}});
  auto marks = collect(bend, markers(map::marker_placement::kInnerVertices));
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_DOUBLE_EQ(marks[0].pos.x, 10);
  EXPECT_NEAR(marks[0].dir.x, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(marks[0].dir.y, std::sqrt(0.5), 1e-12);
}

TEST(MapLineMarkers, MarksStayNearTheCanvasAndWithinTheBudget) {
  // A line running far past a 100-pixel canvas gets marks only up to the margin.
  auto longline = line({{0, 50}, {100000, 50}});
  auto marks = lm::collect_marks(std::span(&longline, 1), markers(map::marker_placement::kInterval), 1, 100, 100, 10);
  ASSERT_FALSE(marks.empty());
  EXPECT_LE(marks.back().pos.x, 110);
  EXPECT_EQ(marks.size(), 12u);  // 0, 10, ..., 110

  // Millions of tiny segments stop at the budget.
  std::vector<lm::Vec2> zig;
  for (int i = 0; i < 50000; ++i) zig.push_back({i * 0.001, (i % 2) * 0.001});
  auto dense = line(zig);
  auto many = lm::collect_marks(std::span(&dense, 1), markers(map::marker_placement::kVertices), 1, 100, 100, 10);
  EXPECT_EQ(many.size(), lm::kMarkBudget);
}

TEST(MapLineMarkers, StrokeWithMarkersDrawsMarksInsteadOfALine) {
  // Map units are device pixels here, y up.
  RenderView v{100, 20, 1, 50, 10, 1, 0, 0, 0};
  DrawContext ctx{&v, 1, false, true, {0, 0, 100, 20}, nullptr};
  auto c = Canvas::create(100, 20);
  map::Symbol sym;
  sym.stroke = {0, 0, 0, 255};
  sym.stroke_width = 1;
  map::LineStroke s;
  s.color = map::Rgba{255, 0, 0, 255};
  s.markers = markers(map::marker_placement::kInterval, 20);
  s.markers->size = 6;
  s.markers->offset_along = 10;
  std::vector<data::Line> lines{{{0, 10}, {100, 10}}};
  draw_feature_line_strokes(ctx, *c, lines, sym, std::span(&s, 1));
  for (int x : {10, 30, 50, 70, 90}) EXPECT_EQ(c->pixmap().pixel(x, 10).r, 255) << x;
  for (int x : {20, 40, 60}) EXPECT_EQ(c->pixmap().pixel(x, 10).a, 0) << x;  // no line between them

  // A transparent circle with a red outline leaves only the ring.
  auto o = Canvas::create(100, 20);
  s.color = map::Rgba{0, 0, 0, 0};
  s.width = 1;
  s.markers->size = 12;
  s.markers->outline = map::Rgba{255, 0, 0, 255};
  draw_feature_line_strokes(ctx, *o, lines, sym, std::span(&s, 1));
  EXPECT_EQ(o->pixmap().pixel(10, 10).a, 0);
  EXPECT_GT(o->pixmap().pixel(10, 4).r, 60);
  EXPECT_GT(o->pixmap().pixel(10, 15).r, 60);
}

TEST(MapLineMarkers, FarCoordinatesAndDegenerateScalesEnd) {
  // Steps that vanish in rounding far from the origin, and a zero scale, stop instead of spinning.
  auto far = line({{1e17, 5}, {1e17 + 1e6, 5}});
  auto marks = lm::collect_marks(std::span(&far, 1), markers(map::marker_placement::kInterval), 1, 1e18, 100, 10);
  EXPECT_LE(marks.size(), lm::kMarkBudget);
  auto near = line({{0, 5}, {50, 5}});
  EXPECT_LE(lm::collect_marks(std::span(&near, 1), markers(map::marker_placement::kInterval), 0, 100, 100, 10).size(),
            lm::kMarkBudget);
}

}  // namespace map_symbol_line_markers_test
