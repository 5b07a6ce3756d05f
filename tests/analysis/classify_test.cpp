// Pixel classification (k-means, minimum distance, polygon means), the pixel
// readers it rests on, and the small raster helpers: the neighbour reader,
// the classifier's correct count and the option-name parsers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/control.hpp"
#include "analysis/neural/mlp.hpp"
#include "analysis/raster/classify.hpp"
#include "analysis/raster/density.hpp"
#include "analysis/raster/grid.hpp"
#include "analysis/trend/trend_test.hpp"
#include "data/raster/raster_data.hpp"

namespace tolvane::analysis::rasterops {
namespace {

namespace dr = data::raster;
constexpr float ND = kResultNodata;

dr::RasterData scene(uint32_t w, uint32_t h, std::vector<std::vector<float>> bands, std::optional<double> nodata = {},
                     dr::GeoTransform t = {7.80, 48.00, 0.01, -0.01}) {
  auto r = dr::RasterData::from_cells("s2_freiburg", w, h, std::move(bands), t, data::Crs::wgs84(), nodata,
                                      dr::ColourModel::grey(), "Float32");
  EXPECT_TRUE(r) << (r ? "" : r.error().fmt());
  return std::move(*r);
}

TEST(PixelVectors, ValidityAndStartingCentres) {
  std::vector<float> b1{0.1f, 0.2f, -9999.0f}, b2{5, 6, 7}, b3{1, NAN, 3};
  std::vector<std::span<const float>> bands{b1, b2, b3};
  classify::Bands view(bands);
  auto v = classify::pixel_vector(view, -9999.0, 0);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (std::vector<double>{double(0.1f), 5.0, 1.0}));
  EXPECT_FALSE(classify::pixel_vector(view, -9999.0, 1));  // NaN in band 3
  EXPECT_FALSE(classify::pixel_vector(view, -9999.0, 2));  // no-data in band 1
  EXPECT_TRUE(classify::pixel_vector(view, std::nullopt, 2));  // without no-data, -9999 is a value
  EXPECT_FALSE(classify::has_pixel_vector(view, std::nullopt, 3));            // past the bands' end
  auto none = classify::pixel_vector(classify::Bands{}, std::nullopt, 7);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Ten valid cells and three classes: the middles of three equal slices.
  std::vector<float> ramp{0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  std::vector<std::span<const float>> one{ramp};
  std::vector<uint64_t> cells{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<double> picked;
  for (uint64_t i = 0; i < 3; ++i) picked.push_back((*classify::initial_centre(one, {}, cells, 3, i))[0]);
  EXPECT_EQ(picked, (std::vector<double>{10, 50, 80}));
  EXPECT_FALSE(classify::initial_centre(one, {}, {}, 3, 0));
}

TEST(Classification, KMeansGroupsAndClamps) {
  // Two well separated groups; the bright one comes first in cell order.
  std::vector<float> red{0.61f, 0.63f, 0.60f, 0.05f, 0.07f, 0.06f, -1.0f, 0.62f};
  std::vector<float> nir{0.30f, 0.31f, 0.29f, 0.45f, 0.44f, 0.46f, 0.40f, 0.31f};
  auto r = scene(4, 2, {red, nir}, -1.0);
  auto out = classify_kmeans(r, {0, 1}, 2, 10);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, (std::vector<float>{2, 2, 2, 1, 1, 1, ND, 2}));
  // Class counts 0 and 1 become 2.
  EXPECT_EQ(*classify_kmeans(r, {0, 1}, 0, 0), *out);
  EXPECT_EQ(*classify_kmeans(r, {0, 1}, 1, 80), *out);

  // 60 classes become 50 over 100 distinct values.
  std::vector<float> ramp(100);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) * 3;
  auto many = classify_kmeans(scene(10, 10, {ramp}), {0}, 60, 5);
  ASSERT_TRUE(many);
  EXPECT_EQ(*std::max_element(many->begin(), many->end()), 50.0f);
  EXPECT_EQ(many->front(), 1.0f);

  EXPECT_EQ(classify_kmeans(scene(2, 2, {{1, 2, 3, -1}}, -1.0), {0}, 5, 3).error(), "too few valid pixels to classify");
  EXPECT_EQ(classify_kmeans(r, {}, 3, 3).error(), "give at least one band");
  EXPECT_EQ(classify_kmeans(r, {0, 4}, 3, 3).error(), "s2_freiburg has no band 5");
}

TEST(Classification, KMeansOverALargeSceneOnWorkers) {
  // 500 x 500 cells: sampled every 12th cell, labelled on worker rows.
  const uint32_t w = 500, h = 500;
  std::vector<float> band(size_t(w) * h);
  for (uint32_t row = 0; row < h; ++row)
    for (uint32_t col = 0; col < w; ++col) band[size_t(row) * w + col] = col < 250 ? 100.0f + float(row % 7) : 900.0f - float(col % 5);
  band[1234] = NAN;
  auto out = classify_kmeans(scene(w, h, {band}), {0}, 2, 4);
  ASSERT_TRUE(out) << out.error();
  for (uint32_t row = 0; row < h; row += 37)
    for (uint32_t col = 0; col < w; col += 13) {
      const size_t c = size_t(row) * w + col;
      if (c == 1234) continue;
      ASSERT_EQ((*out)[c], col < 250 ? 1.0f : 2.0f) << row << "," << col;
    }
  EXPECT_EQ((*out)[1234], ND);

  auto ctl = std::make_shared<Control>();
  ctl->cancel = true;
  auto previous = control::swap_current(ctl);
  auto cancelled = classify_kmeans(scene(w, h, {band}), {0}, 2, 1);
  control::swap_current(previous);
  EXPECT_EQ(cancelled.error(), "cancelled");
}

TEST(Classification, MinimumDistanceAndPolygonMeans) {
  std::vector<float> b1{15, 2, 30, 9}, b2{0, 0, 0, -5};
  auto r = scene(2, 2, {b1, b2}, -5.0);
  std::vector<TrainingClass> classes{{10, {10, 0}}, {20, {20, 0}}, {30, {31, 0}}};
  auto out = classify_min_distance(r, {0, 1}, classes);
  ASSERT_TRUE(out) << out.error();
  // 15 lies halfway between 10 and 20: the first class wins.
  EXPECT_EQ(*out, (std::vector<float>{10, 10, 30, ND}));
  EXPECT_EQ(classify_min_distance(r, {0}, {}).error(), "no training classes");
  EXPECT_EQ(classify_min_distance(r, {2}, classes).error(), "s2_freiburg has no band 3");

  // A 6 x 4 raster of 0.01° cells at 7.80°E 48.00°N; cell (c, r) holds 10 r + c.
  std::vector<float> v(24);
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 6; ++col) v[size_t(row) * 6 + col] = float(10 * row + col);
  v[1 * 6 + 3] = -1;  // no-data inside the polygon
  auto grid6 = scene(6, 4, {v}, -1.0);
  // Cells 1 … 4 in columns and 0 … 2 in rows (by their centres), with a hole over cell (2, 1).
  data::Polygon poly{{{7.811, 47.999}, {7.849, 47.999}, {7.849, 47.971}, {7.811, 47.971}, {7.811, 47.999}},
                     {{7.821, 47.989}, {7.829, 47.989}, {7.829, 47.981}, {7.821, 47.981}, {7.821, 47.989}}};
  auto means = polygon_band_means(grid6, {0}, poly);
  ASSERT_TRUE(means);
  // 12 cells, less the hole (12) and the no-data cell (13): 10 cells.
  double sum = 0;
  for (int row = 0; row < 3; ++row)
    for (int col = 1; col <= 4; ++col) sum += 10 * row + col;
  sum -= 12 + 13;
  EXPECT_EQ(means->second, 10u);
  EXPECT_NEAR(means->first[0], sum / 10, 1e-12);
  // Smaller than a cell and between centres: nothing.
  data::Polygon tiny{{{7.8101, 47.9999}, {7.8149, 47.9999}, {7.8149, 47.9951}, {7.8101, 47.9999}}};
  EXPECT_FALSE(polygon_band_means(grid6, {0}, tiny));
}

TEST(RasterHelpers, NeighbourCountsAndParsers) {
  std::vector<float> b{1, 2, 3, 4, -9, 6, 7, 8, 9};
  auto r = scene(3, 3, {b}, -9.0);
  EXPECT_EQ(below_or_centre(r, r.bands[0].cells, 0, 0, 1), 1.0f);  // below is no-data: the centre
  EXPECT_EQ(below_or_centre(r, r.bands[0].cells, 1, 0, 1), 6.0f);
  EXPECT_EQ(below_or_centre(r, r.bands[0].cells, 0, 1, 0), 7.0f);
  EXPECT_EQ(below_or_centre(r, r.bands[0].cells, 0, 0, 5), 6.0f);       // clamped to the last column
  EXPECT_EQ(below_or_centre(r, r.bands[0].cells, 1, 0, 0), 2.0f);       // below is no-data: the centre
  EXPECT_EQ(below_or_centre(r, r.bands[0].cells, 1, 1, -1), 7.0f);

  std::vector<float> tie{0.2f, 0.7f, 0.7f}, nans{NAN, NAN};
  EXPECT_EQ(neural::predicted_class(tie), 1u);
  EXPECT_EQ(neural::predicted_class(nans), 0u);
  EXPECT_EQ(neural::predicted_class({}), 0u);
  // One input scaled to itself, two classes: a positive value scores class 1.
  neural::Mlp m{{0}, {0.0f}, {1.0f}, {neural::Dense{1, 2, {-1.0f, 1.0f}, {0.0f, 0.0f}}}, {"water", "forest"}};
  std::vector<neural::TrainingSample> samples{{{2.0f}, 1}, {{-3.0f}, 0}, {{4.0f}, 0}, {{-1.0f}, 1}};
  std::vector<uint64_t> picks{0, 1, 2, 3, 9};
  EXPECT_EQ(neural::count_correct(picks, samples, m), 2u);

  EXPECT_EQ(density::zeroed_grid(3, 2)->size(), 6u);
  EXPECT_EQ(density::zeroed_grid(UINT64_MAX, 3).error(),
            "not enough memory for a 18446744073709551615 × 3 raster");

  using trend::TrendTest;
  struct Case {
    const char* text;
    uint64_t period;
    std::optional<TrendTest> test;
    uint64_t period_out;
  };
  for (const auto& c : std::vector<Case>{{"", 12, TrendTest::HamedRao, 12},
                                         {"  MMK ", 0, TrendTest::HamedRao, 0},
                                         {"Yue_Wang", 0, TrendTest::YueWang, 0},
                                         {"Mann-Kendall", 0, TrendTest::Standard, 0},
                                         {"mann_kendall", 0, TrendTest::Standard, 0},
                                         {"MK", 0, TrendTest::Standard, 0},
                                         {"Seasonal", 1, TrendTest::Seasonal, 2},
                                         {"seasonal", 400, TrendTest::Seasonal, 366},
                                         {"sen", 0, std::nullopt, 0}}) {
    auto got = cube::parse_trend_test(c.text, c.period);
    ASSERT_EQ(got.has_value(), c.test.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->test, *c.test) << c.text;
      EXPECT_EQ(got->period, c.period_out) << c.text;
    }
  }
}

}  // namespace
}  // namespace tolvane::analysis::rasterops
