// Sen's slope and the Mann–Kendall tests of one series, checked by hand
// arithmetic, with erfc against the C library's.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/trend/mann_kendall.hpp"

namespace tolvane::analysis::trend {
namespace {

TEST(Trend, SlopeAndOriginalTestByHand) {
  std::vector<double> years, ndvi, scratch{1, 2, 3};
  for (int i = 0; i < 10; ++i) {
    years.push_back(2015 + i);
    ndvi.push_back(0.31 + 0.012 * i);
  }
  auto r = mann_kendall(years, ndvi, TrendTest::Standard, 0.05, scratch);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->n, 10u);
  EXPECT_NEAR(r->slope, 0.012, 1e-12);
  EXPECT_NEAR(r->intercept, (0.31 + 0.012 * 4.5) - 0.012 * 2019.5, 1e-9);
  EXPECT_EQ(r->s, 45);
  EXPECT_EQ(r->variance, 125);
  EXPECT_EQ(r->correction, 1);
  EXPECT_NEAR(r->z, 44 / std::sqrt(125.0), 1e-12);
  EXPECT_NEAR(r->p, std::erfc(44 / std::sqrt(125.0) / std::sqrt(2.0)), 1e-15);
  // The detrended series of a straight line has no autocorrelation: no correction.
  auto hr = mann_kendall(years, ndvi, TrendTest::HamedRao, 0.05, scratch);
  ASSERT_TRUE(hr);
  EXPECT_EQ(hr->correction, 1);

  // Missing values and order: NaNs leave, dates are sorted.
  std::vector<double> t{2003, 2001, NAN, 2002, 2000, 2004}, x{7, 5, 1, 6, NAN, 9};
  auto m = mann_kendall(t, x, TrendTest::Standard, 0.05, scratch);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->n, 4u);
  EXPECT_EQ(m->s, 6);
  // Slopes 1, 1, 4/3, 1, 1.5, 2: the median is (1 + 4/3) / 2.
  EXPECT_NEAR(m->slope, (1 + 4.0 / 3) / 2, 1e-12);
}

TEST(Trend, TiesRefusalsAndCorrections) {
  std::vector<double> scratch;
  std::vector<double> tied{1, 1, 2, 3};
  EXPECT_NEAR(s_variance(tied), (4.0 * 3 * 13 - 2 * 1 * 9) / 18, 1e-12);

  std::vector<double> t4{1, 2, 3, 4}, flat{5, 5, 5, 5};
  auto f = mann_kendall(t4, flat, TrendTest::HamedRao, 0.05, scratch);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->s, 0);
  EXPECT_EQ(f->z, 0);
  EXPECT_EQ(f->p, 1);
  EXPECT_EQ(f->slope, 0);

  std::vector<double> t3{1, 2, 3}, x3{1, 2, 3};
  EXPECT_FALSE(mann_kendall(t3, x3, TrendTest::Standard, 0.05, scratch));
  std::vector<double> same_time{7, 7, 7, 7, 7}, x5{1, 2, 3, 4, 5};
  EXPECT_FALSE(mann_kendall(same_time, x5, TrendTest::Standard, 0.05, scratch));
  std::vector<double> t5{1, 2, 3, 4, 5};
  EXPECT_FALSE(mann_kendall(t5, x5, TrendTest::Standard, 0.0, scratch));
  EXPECT_FALSE(mann_kendall(t5, x5, TrendTest::Standard, 1.0, scratch));
  std::vector<double> long_t(4001), long_x(4001);
  for (size_t i = 0; i < long_t.size(); ++i) long_t[i] = double(i), long_x[i] = double(i % 17);
  EXPECT_FALSE(mann_kendall(long_t, long_x, TrendTest::Standard, 0.05, scratch));

  // Residuals that swap sign every year: Yue–Wang's factor comes out below 0 and is replaced by 1.
  std::vector<double> t10, zigzag;
  for (int i = 0; i < 10; ++i) {
    t10.push_back(i);
    zigzag.push_back(i + (i % 2 ? 5.0 : -5.0));
  }
  auto yw = mann_kendall(t10, zigzag, TrendTest::YueWang, 0.05, scratch);
  ASSERT_TRUE(yw);
  EXPECT_EQ(yw->correction, 1);
  EXPECT_EQ(yw->variance, s_variance(zigzag));

  auto rho = autocorrelation(std::vector<double>{1, 2, 3, 4});
  // Deviations -1.5, -0.5, 0.5, 1.5 over 5: lag 1 is (0.75 - 0.25 + 0.75) / 5.
  EXPECT_NEAR(rho[0], 1, 1e-15);
  EXPECT_NEAR(rho[1], 0.25, 1e-15);
  EXPECT_EQ(autocorrelation(std::vector<double>{2, 2, 2}), (std::vector<double>{0, 0, 0}));
}

TEST(Trend, SeasonalTest) {
  std::vector<double> scratch;
  // Monthly dates over three years, each month rising by 2 a year.
  std::vector<double> t, x;
  std::vector<uint64_t> month;
  for (int y = 0; y < 3; ++y)
    for (int m = 0; m < 12; ++m) {
      t.push_back(y + m / 12.0);
      x.push_back(10.0 * std::sin(m) + 2.0 * y);
      month.push_back(uint64_t(m));
    }
  auto r = seasonal_mann_kendall(t, x, month, 0.05, scratch);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->n, 36u);
  EXPECT_EQ(r->s, 12 * 3);
  EXPECT_NEAR(r->slope, 2, 1e-12);
  EXPECT_NEAR(r->variance, 12 * (3.0 * 2 * 11 / 18), 1e-12);
  EXPECT_EQ(r->correction, 1);

  // Twelve seasons with one date in most: only the seasons with two or more count.
  std::vector<double> t2{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12.5}, x2(13, 1.0);
  std::vector<uint64_t> s2{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0};
  EXPECT_FALSE(seasonal_mann_kendall(t2, x2, s2, 0.05, scratch));
  s2[12] = 4096;
  EXPECT_FALSE(seasonal_mann_kendall(t2, x2, s2, 0.05, scratch));
  s2.pop_back();
  EXPECT_FALSE(seasonal_mann_kendall(t2, x2, s2, 0.05, scratch));  // unequal lengths
}

TEST(Trend, NormalFunctions) {
  for (double x : {-30.0, -5.0, -1.0, -0.3, 0.0, 1e-20, 0.2, 0.46875, 0.5, 1.7, 3.99, 4.0, 4.5, 10.0, 26.0})
    EXPECT_NEAR(erfc(x), std::erfc(x), 2e-15 * std::max(1.0, std::erfc(x))) << x;
  EXPECT_LT(std::fabs(erfc(26.0) - std::erfc(26.0)) / std::erfc(26.0), 1e-13);
  EXPECT_EQ(erfc(28), 0);
  EXPECT_TRUE(std::isnan(erfc(NAN)));
  EXPECT_NEAR(normal_quantile(0.975), 1.959963984540054, 1e-14);
  EXPECT_NEAR(normal_quantile(0.01), -2.3263478740408408, 1e-14);
  EXPECT_NEAR(normal_quantile(0.999), 3.090232306167813, 1e-13);
  EXPECT_EQ(normal_quantile(0.5), 0);
  EXPECT_EQ(normal_quantile(0), -INFINITY);
  EXPECT_EQ(normal_quantile(1), INFINITY);
  EXPECT_EQ(normal_quantile(NAN), INFINITY);
}

}  // namespace
}  // namespace tolvane::analysis::trend
