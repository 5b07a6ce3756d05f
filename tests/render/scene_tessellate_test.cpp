// Scene meshes: thinning runs, even-odd fills with holes and round-joined
// strokes, measured by the area their triangles cover (worked out by hand).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "render/scene/tessellate.hpp"

namespace scene_tessellate_test {

using namespace tolvane;
using namespace tolvane::render;

const PremultipliedColour kSea{0.1f * 0.8f, 0.4f * 0.8f, 0.7f * 0.8f, 0.8f};

double covered(const MeshPiece& m) {
  double a = 0;
  for (size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    const auto& p = m.vertices[m.indices[i]];
    const auto& q = m.vertices[m.indices[i + 1]];
    const auto& r = m.vertices[m.indices[i + 2]];
    a += std::fabs((double(q.x) - p.x) * (double(r.y) - p.y) - (double(q.y) - p.y) * (double(r.x) - p.x)) / 2;
  }
  return a;
}

data::Ring box(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

TEST(SceneTessellate, ThinRuns) {
  const std::vector<data::Point> line{{0, 0}, {0.2, 0}, {1, 0}, {NAN, 0}, {5, 5}, {6, 5}, {6.1, 5}};
  const auto runs = thin_runs(line, 1);  // 0.35 map units
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].size(), 2u);  // (0.2, 0) is too near the first
  EXPECT_EQ(runs[1].size(), 3u);  // the last point stays however near
  EXPECT_EQ(runs[1].back().x, 6.1);
}

TEST(SceneTessellate, FillsWithHolesCoverTheirArea) {
  // A 2 km x 1 km harbour basin with a 400 m x 200 m pier inside, in metres
  // around a centre far from the origin (as Web Mercator coordinates are).
  const data::Point c{1'113'194.9, 7'085'000.0};
  auto at = [&](data::Ring r) {
    for (auto& p : r) p = {p.x + c.x, p.y + c.y};
    return r;
  };
  data::Polygon basin{at(box(-1000, -500, 1000, 500)), at(box(-200, -100, 200, 100))};
  std::reverse(basin[1].begin(), basin[1].end());
  // An L-shaped quay: 3 x 3 less a 2 x 2 corner, concave.
  data::Polygon quay{at({{1200, 0}, {1500, 0}, {1500, 100}, {1300, 100}, {1300, 300}, {1200, 300}, {1200, 0}})};
  const std::vector<data::Polygon> polys{basin, quay};
  auto m = tessellate_fill(polys, c, kSea, 1, 1000);
  ASSERT_EQ(m.state, MeshPiece::State::Mesh);
  EXPECT_NEAR(covered(m), 2000.0 * 1000 - 400 * 200 + (300 * 100 + 100 * 200), 1);
  EXPECT_EQ(m.vertices.size(), 4u + 4u + 6u);
  for (const auto& v : m.vertices) {
    EXPECT_EQ(v.width, 0);
    EXPECT_EQ(v.nx, 0);
    EXPECT_EQ(v.a, 0.8f);
    EXPECT_LE(std::fabs(v.x), 1500.0f);  // offsets from the centre, not whole coordinates
  }
  // An island in the pier's hole (even-odd): filled again.
  data::Polygon nested = basin;
  nested.push_back(at(box(-50, -50, 50, 50)));
  auto n = tessellate_fill(std::vector<data::Polygon>{nested}, c, kSea, 1, 1000);
  EXPECT_NEAR(covered(n), 2000.0 * 1000 - 400 * 200 + 100 * 100, 1);
}

TEST(SceneTessellate, BudgetsAndDegenerateRings) {
  const std::vector<data::Polygon> square{{box(0, 0, 10, 10)}};
  auto ok = tessellate_fill(square, {5, 5}, kSea, 1, 5);
  ASSERT_EQ(ok.state, MeshPiece::State::Mesh);
  EXPECT_EQ(ok.vertices.size(), 4u);
  EXPECT_NEAR(covered(ok), 100, 1e-9);
  auto short_budget = tessellate_fill(square, {5, 5}, kSea, 1, 3);
  EXPECT_EQ(short_budget.state, MeshPiece::State::Failed);
  EXPECT_TRUE(short_budget.over_budget);
  EXPECT_TRUE(short_budget.vertices.empty());
  // Three points, the second within 0.35 pixel of the first: a two-point run.
  const std::vector<data::Polygon> sliver{{{{0, 0}, {0.1, 0.1}, {10, 0}}}};
  EXPECT_EQ(tessellate_fill(sliver, {0, 0}, kSea, 1, 100).state, MeshPiece::State::Nothing);
  const std::vector<data::Line> lines{{{0, 0}, {10, 0}}};
  auto none = tessellate_stroke(lines, {0, 0}, kSea, 1, 1, false, 2, 0);
  EXPECT_EQ(none.state, MeshPiece::State::Failed);
  EXPECT_TRUE(none.over_budget);
}

TEST(SceneTessellate, StrokesWithRoundCapsAndJoins) {
  // 2 pixels at 1 map unit a pixel: half-width 2 map units.
  const std::vector<data::Line> straight{{{0, 0}, {10, 0}}};
  auto s = tessellate_stroke(straight, {0, 0}, kSea, 2, 1, false, 2, 10000);
  ASSERT_EQ(s.state, MeshPiece::State::Mesh);
  const double r = 2;
  // Arcs keep within 0.005 of the width (0.02) of the circle: at most that times its length less.
  const double arc_slack = 0.02 * 2 * std::numbers::pi * r;
  EXPECT_NEAR(covered(s), 10 * 2 * r + std::numbers::pi * r * r, arc_slack);
  EXPECT_LT(covered(s), 10 * 2 * r + std::numbers::pi * r * r);
  for (const auto& v : s.vertices) {
    EXPECT_EQ(v.width, 2);
    EXPECT_LE(std::hypot(v.x - std::clamp(v.x, 0.0f, 10.0f), v.y), r + 1e-4);
  }
  // A NaN splits the line: two runs, each with its own caps.
  const std::vector<data::Line> broken{{{0, 0}, {4, 0}, {NAN, NAN}, {6, 0}, {10, 0}}};
  auto b = tessellate_stroke(broken, {0, 0}, kSea, 2, 1, false, 2, 10000);
  EXPECT_NEAR(covered(b), 8 * 2 * r + 2 * std::numbers::pi * r * r, 2 * arc_slack);
  // A closed square outline: the four sides and four quarter-disc joins outside.
  const std::vector<data::Polygon> square{{box(0, 0, 10, 10)}};
  auto o = tessellate_ring_outlines(square, {5, 5}, kSea, 0.5f, 1, 10000);
  ASSERT_EQ(o.state, MeshPiece::State::Mesh);
  const double h = 0.5;
  EXPECT_NEAR(covered(o), 4 * 10 * 2 * h + std::numbers::pi * h * h, 0.01);
}

}  // namespace scene_tessellate_test
