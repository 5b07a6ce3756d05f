// The trend of one cell's dated series: Sen's slope, and the Mann–Kendall
// test in its modified (Hamed–Rao, Yue–Wang), seasonal and original forms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/trend/trend_test.hpp"

namespace tolvane::analysis::trend {

struct TrendResult {
  uint64_t n = 0;
  double slope = 0, intercept = 0, s = 0, variance = 0, correction = 1, z = 0, p = 1;
};

// None when the series has fewer than 4 or more than 4000 usable dates, alpha
// is not within (0, 1), or no two dates differ. `scratch` takes the pairwise
// slopes; its contents on entry do not matter.
std::optional<TrendResult> mann_kendall(std::span<const double> times, std::span<const double> values, TrendTest test,
                                        double alpha, std::vector<double>& scratch);
std::optional<TrendResult> seasonal_mann_kendall(std::span<const double> times, std::span<const double> values,
                                                 std::span<const uint64_t> seasons, double alpha,
                                                 std::vector<double>& scratch);

// The seasonal test over cleaned lists in time order.
std::optional<TrendResult> seasonal_test(std::span<const double> times, std::span<const double> values,
                                         std::span<const uint64_t> seasons, std::vector<double>& scratch);
// Variance of S with ties among the values.
double s_variance(std::span<const double> values);
double intercept(std::span<const double> times, std::span<const double> values, double slope);
// rho_0 … rho_{n-1}; all 0 when the series has no spread.
std::vector<double> autocorrelation(std::span<const double> y);
double normal_quantile(double p);
double erfc(double x);

}  // namespace tolvane::analysis::trend
