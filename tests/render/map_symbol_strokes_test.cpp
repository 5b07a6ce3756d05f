#include <gtest/gtest.h>

#include "render/map/symbol_drawing.hpp"

using namespace tolvane;
using namespace tolvane::render;

namespace {

Path straight(float length) {
  PathBuilder pb;
  pb.move_to(0, 0);
  pb.line_to(length, 0);
  return *pb.finish();
}

}  // namespace

TEST(MapSymbolStrokes, DashPatternsTooFineOrTooManyAreDrawnSolid) {
  struct Case {
    std::vector<float> intervals;
    float length;
    bool dashed;
  } cases[] = {
      {{8, 4}, 100, true},
      {{0.2f, 0.2f}, 100, false},     // under a pixel per period
      {{1, 1}, 300000, false},        // 150,000 pairs
      {{1, 1}, 200000, true},         // 100,000 pairs
      {{4, 2, 1, 2}, 1000, true},
  };
  for (const Case& c : cases) {
    StrokeDash d;
    d.intervals = c.intervals;
    EXPECT_EQ(dash_is_drawable(d, straight(c.length)), c.dashed) << c.intervals.size() << " " << c.length;
  }
}
