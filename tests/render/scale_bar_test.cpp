#include "render/scale_bar.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "render/text/decimal_marks.hpp"

namespace tolvane::render {
namespace {

TEST(ScaleBar, RoundLengths) {
  EXPECT_EQ(scale_bar_round_length(120), 100);
  EXPECT_EQ(scale_bar_round_length(36), 20);
  EXPECT_EQ(scale_bar_round_length(600), 500);
}

TEST(ScaleBar, DrawsBoxBarAndLabel) {
  auto c = Canvas::create(300, 800);
  draw_scale_bar(*c, 1, 1.0);
  const Pixmap& pm = c->pixmap();
  EXPECT_EQ(pm.pixel(12, 765).a, 210);          // the pale box, 760..790
  EXPECT_EQ(pm.pixel(12, 755).a, 0);
  EXPECT_EQ(pm.pixel(20, 780), (Rgba8{40, 40, 40, 255}));   // first dark segment, 778..783
  EXPECT_EQ(pm.pixel(50, 780), (Rgba8{250, 250, 250, 255})); // second, light
  EXPECT_EQ(pm.pixel(115, 780), (Rgba8{250, 250, 250, 255}));
  EXPECT_NE(pm.pixel(117, 780), (Rgba8{250, 250, 250, 255}));  // 100 pixels from x 16
  int ink = 0;  // the label "100 m" above the bar
  for (std::uint32_t x = 40; x < 95; ++x)
    for (std::uint32_t y = 762; y < 776; ++y) ink += pm.pixel(x, y).r < 150;
  EXPECT_GT(ink, 10);

  for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) {
    auto blank = Canvas::create(100, 100);
    draw_scale_bar(*blank, 1, bad);
    for (auto b : blank->pixmap().data()) ASSERT_EQ(b, 0);
  }
}

TEST(ScaleBar, DistanceTexts) {
  struct Case {
    double m;
    const char* want;
  };
  for (const Case& c : {Case{NAN, "\u2014"}, Case{0, "0 m"}, Case{0.00004, "< 0.1 mm"}, Case{-0.00004, "> -0.1 mm"},
                        Case{0.00012, "0.1 mm"}, Case{0.0042, "4 mm"}, Case{0.0095, "1 cm"}, Case{0.5, "50 cm"},
                        Case{0.995, "1 m"}, Case{12.4, "12 m"}, Case{999.4, "999 m"}, Case{999.5, "1.0 km"},
                        Case{1234, "1.2 km"}, Case{99949, "99.9 km"}, Case{99950, "100 km"}, Case{-1234, "-1.2 km"},
                        Case{2.5, "2 m"}}) {
    EXPECT_EQ(distance_text(c.m), c.want) << c.m;
  }
}

TEST(DecimalMarks, SwapAndTickLabels) {
  EXPECT_EQ(text::swap_decimal_separators("1,234.5"), "1.234,5");
  EXPECT_EQ(text::swap_decimal_separators("Zürich 12"), "Zürich 12");
  for (bool comma : {false, true}) {
    layout::ScaleBarTicks bar{5, 4, comma, 10, 20, "km", {}};
    for (std::uint64_t i = 0; i <= 4; ++i) layout::scale_bar_tick_label(bar, i);
    ASSERT_EQ(bar.labels.size(), 5u);
    const std::vector<std::string> want = comma ? std::vector<std::string>{"0", "1,25", "2,5", "3,75", "5 km"}
                                                : std::vector<std::string>{"0", "1.25", "2.5", "3.75", "5 km"};
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(bar.labels[i].text, want[i]);
      EXPECT_EQ(bar.labels[i].position, 10 + 20 * float(i));
    }
  }
  layout::ScaleBarTicks one{3, 1, false, 0, 50, "mi", {}};
  layout::scale_bar_tick_label(one, 0);
  layout::scale_bar_tick_label(one, 1);
  EXPECT_EQ(one.labels[1].text, "3 mi");
  EXPECT_EQ(one.labels[1].position, 50);
}

}  // namespace
}  // namespace tolvane::render
