#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "map/symbology/font_names.hpp"
#include "map/symbology/line_stroke.hpp"

namespace tolvane::map {
namespace symbology_line_stroke_test {

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

TEST(StrokeNames, CapsJoinsAndPlacements) {
  EXPECT_EQ(parse_line_cap(" Flat "), LineCap::Butt);
  EXPECT_EQ(parse_line_cap("SQUARE"), LineCap::Square);
  EXPECT_EQ(parse_line_join("mitre"), std::nullopt);
  EXPECT_EQ(parse_line_join("Bevel"), LineJoin::Bevel);
  EXPECT_EQ(marker_placement::parse("innervertices"), marker_placement::kInnerVertices);
  EXPECT_EQ(marker_placement::parse("SEGMENTMIDDLES"), marker_placement::kSegmentMiddles);
  EXPECT_EQ(marker_placement::parse("centre"), std::nullopt);
  EXPECT_EQ(marker_placement::choices_text(),
            "\"interval\", \"vertices\", \"innerVertices\", \"first\", \"last\", \"middle\", "
            "\"segmentMiddles\"");
}

TEST(StrokeDash, AcceptsOnlyUsablePatterns) {
  struct Case {
    std::vector<float> in;
    bool ok;
  } cases[] = {
      {{4}, true},          {{4, 2, 1}, true},     {std::vector<float>(9, 1), false},
      {{}, false},          {{4, -1}, false},      {{0, 0}, false},
      {{1, inf}, false},    {{nan}, false},        {{500, 0}, true},
      {{501}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Dash::from_lengths(c.in).has_value(), c.ok) << c.in.size();
}

TEST(StrokeClamp, ForcesNumbersIntoRange) {
  LineStroke s;
  s.width = inf;
  s.offset = nan;
  s.markers = LineMarkers{};
  s.markers->size = nan;
  s.markers->interval = 0.1f;
  s.markers->angle = -30;
  s.markers->offset_along = -inf;
  s.markers->average_angle = nan;
  auto c = LineStroke::clamp(s);
  EXPECT_EQ(c.width, 1.0f);
  EXPECT_EQ(c.offset, 0.0f);
  EXPECT_EQ(c.markers->size, 4.0f);
  EXPECT_EQ(c.markers->interval, 0.5f);
  EXPECT_EQ(c.markers->angle, 330.0f);
  EXPECT_EQ(c.markers->offset_along, -10000.0f);
  EXPECT_EQ(c.markers->average_angle, 0.0f);

  s.width = 80;
  s.offset = 150;
  s.markers->angle = inf;
  s.markers->size = inf;
  c = LineStroke::clamp(s);
  EXPECT_EQ(c.width, 50.0f);
  EXPECT_EQ(c.offset, 100.0f);
  EXPECT_EQ(c.markers->angle, 0.0f);
  EXPECT_EQ(c.markers->size, 100.0f);
  EXPECT_EQ(LineStroke::clamp(LineStroke{}).width, std::nullopt);
}

TEST(FontNames, CleansAndInternsUpToTheLimit) {
  using symbology::clean_font_name;
  using symbology::intern_font_name;
  EXPECT_EQ(clean_font_name("   "), std::nullopt);
  EXPECT_EQ(clean_font_name(" Noto\tSans "), "NotoSans");
  EXPECT_EQ(clean_font_name("A\xC2\x85" "B"), "AB");  // U+0085 is a control character
  EXPECT_EQ(clean_font_name(std::string(200, 'x'))->size(), 128u);

  auto a = intern_font_name(" DejaVu Sans ");
  auto b = intern_font_name("DejaVu Sans");
  EXPECT_EQ(a, "DejaVu Sans");
  EXPECT_EQ(a.data(), b.data());  // one stored copy
  EXPECT_TRUE(intern_font_name("\t").empty());

  // Fill the table to 4096 names; the next new name falls back to the empty name.
  for (int i = 0; i < 4096; ++i) (void)intern_font_name("font-limit-" + std::to_string(i));
  EXPECT_TRUE(intern_font_name("one name too many").empty());
  EXPECT_EQ(intern_font_name("DejaVu Sans").data(), a.data());
  EXPECT_EQ(intern_font_name("font-limit-7"), "font-limit-7");
}

}  // namespace symbology_line_stroke_test
}  // namespace tolvane::map
