// Placed labels moved from the view they were placed in to another.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "render/map/frame.hpp"
#include "render/map/view_change.hpp"

using namespace tolvane;
using namespace tolvane::render;

TEST(ViewChange, EqualViewsMoveNothing) {
  const ViewGeometry flat{800, 600, 1000, -2000, 3, 20, 0};
  const ViewGeometry pitched{800, 600, 1000, -2000, 3, 20, 50};
  for (const ViewGeometry& v : {flat, pitched}) {
    const ViewChange same{v, v, 0};
    for (auto [x, y] : {std::pair{400.0f, 300.0f}, {10.0f, 590.0f}, {790.0f, 200.0f}}) {
      auto p = same.move_point(x, y);
      ASSERT_TRUE(p) << x << "," << y;
      EXPECT_NEAR(p->x, x, 1e-2);
      EXPECT_NEAR(p->y, y, 1e-2);
      auto a = same.map_angle(x, y, 0.7f);
      ASSERT_TRUE(a);
      EXPECT_NEAR(*a, 0.7f, 1e-3);
    }
  }
}

TEST(ViewChange, PanningFlatAndPitchingTheView) {
  // The current view is 100 map units (50 px) east: points move 50 px west.
  const ViewGeometry a{800, 600, 0, 0, 2, 0, 0};
  ViewGeometry b = a;
  b.centre_x = 100;
  auto p = ViewChange{a, b, 0}.move_point(400, 300);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->x, 350, 1e-4);
  EXPECT_NEAR(p->y, 300, 1e-4);
  // Pitched 60 degrees: the centre stays, a point 100 px south of it on the
  // flat ground, nearer the camera, comes to c·y·f/(f − s·y) below the centre (f = 900).
  ViewGeometry c = a;
  c.pitch = 60;
  const ViewChange tilt{a, c, 0};
  const double f = 900, s = std::sin(M_PI / 3), co = std::cos(M_PI / 3);
  p = tilt.move_point(400, 400);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->y, 300 + co * 100 * f / (f - s * 100), 1e-3);
  // A point far north lies beyond f / 0.3 in the pitched view: not moved; the
  // sky line drops points at or above it.
  EXPECT_FALSE(tilt.move_point(400, -5000));
  EXPECT_FALSE((ViewChange{a, a, 350}).move_point(400, 300));
}

TEST(ViewChange, LayoutsAndLabelsTurnUpright) {
  const ViewGeometry a{800, 600, 0, 0, 1, 0, 0};
  ViewGeometry turned = a;
  turned.bearing = 180;  // the map upside down
  const ViewChange vc{a, turned, 0};
  const TextMeasure& measure = default_text_measure();
  LabelItem item;
  item.text = "Kieler Förde";
  item.x = 300, item.y = 200;
  LabelLayout layout{{}, 0.0f, 300, 200};
  ASSERT_TRUE(vc.move_layout(layout, item, measure));
  EXPECT_NEAR(layout.x, 500, 1e-3);
  EXPECT_NEAR(layout.y, 400, 1e-3);
  ASSERT_TRUE(layout.angle);
  EXPECT_NEAR(std::cos(*layout.angle), 1, 1e-4);  // read left to right again

  // A glyph that cannot move fails the layout; moving the label keeps it.
  ViewGeometry pitched = a;
  pitched.pitch = 70;
  const ViewChange up{a, pitched, 0};
  LabelLayout far{{PlacedGlyph{"K", 0, -4000, 0}}, std::nullopt, 400, 300};
  EXPECT_FALSE(up.move_layout(far, item, measure));
  LabelItem kept = item;
  kept.glyphs = far.glyphs;
  kept.x = 400, kept.y = 300;
  up.move_label(kept, measure);
  ASSERT_EQ(kept.glyphs.size(), 1u);
  EXPECT_TRUE(std::isfinite(kept.glyphs[0].dy));
  EXPECT_EQ(kept.x, 400);  // the anchor is the frame's to move
}
