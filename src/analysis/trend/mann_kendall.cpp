#include "analysis/trend/mann_kendall.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numeric>

namespace tolvane::analysis::trend {

namespace {

constexpr size_t kMinValues = 4, kMaxValues = 4000;
constexpr uint64_t kMaxSeasons = 4096;

bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }

// The median by selection; the list is reordered.
double median_of(std::vector<double>& v) {
  const size_t n = v.size();
  const size_t mid = n / 2;
  std::nth_element(v.begin(), v.begin() + ptrdiff_t(mid), v.end(), total_less);
  const double hi = v[mid];
  if (n % 2) return hi;
  const double lo = *std::max_element(v.begin(), v.begin() + ptrdiff_t(mid), total_less);
  return (lo + hi) / 2;
}

double median_copy(std::span<const double> v) {
  std::vector<double> c(v.begin(), v.end());
  return median_of(c);
}

// Pairwise slopes of dates that differ in time, appended to `out`.
void add_slopes(std::span<const double> t, std::span<const double> x, std::vector<double>& out) {
  for (size_t i = 0; i < t.size(); ++i)
    for (size_t j = i + 1; j < t.size(); ++j) {
      if (t[j] == t[i]) continue;
      const double s = (x[j] - x[i]) / (t[j] - t[i]);
      if (std::isfinite(s)) out.push_back(s);
    }
}

double s_statistic(std::span<const double> x) {
  double s = 0;
  for (size_t i = 0; i < x.size(); ++i)
    for (size_t j = i + 1; j < x.size(); ++j) s += (x[j] > x[i]) - (x[j] < x[i]);
  return s;
}

void z_and_p(TrendResult& r) {
  const double sd = std::sqrt(r.variance);
  if (!(std::isfinite(r.variance) && r.variance > 0) || r.s == 0) r.z = 0;
  else r.z = r.s > 0 ? (r.s - 1) / sd : (r.s + 1) / sd;
  r.p = std::clamp(erfc(std::fabs(r.z) / std::sqrt(2.0)), 0.0, 1.0);
}

// Ranks from 1; values within 1e-12 of the largest magnitude of their run's
// first share the mean of the run's first and last rank.
std::vector<double> ranks(std::span<const double> d) {
  const size_t n = d.size();
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return total_less(d[a], d[b]); });
  double big = 0;
  for (double v : d) big = std::max(big, std::fabs(v));
  const double tol = 1e-12 * big;
  std::vector<double> r(n);
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && d[order[j]] - d[order[i]] <= tol) ++j;
    const double rank = (double(i + 1) + double(j)) / 2;
    for (size_t k = i; k < j; ++k) r[order[k]] = rank;
    i = j;
  }
  return r;
}

struct Clean {
  std::vector<double> t, x;
  std::vector<uint64_t> season;
};

Clean clean(std::span<const double> times, std::span<const double> values, std::span<const uint64_t> seasons,
            bool with_seasons) {
  const size_t n = std::min(times.size(), values.size());
  std::vector<size_t> keep;
  for (size_t i = 0; i < n; ++i)
    if (std::isfinite(times[i]) && std::isfinite(values[i])) keep.push_back(i);
  std::stable_sort(keep.begin(), keep.end(), [&](size_t a, size_t b) { return total_less(times[a], times[b]); });
  Clean c;
  for (size_t i : keep) {
    c.t.push_back(times[i]);
    c.x.push_back(values[i]);
    if (with_seasons) c.season.push_back(seasons[i]);
  }
  return c;
}

bool usable(size_t n, double alpha) { return n >= kMinValues && n <= kMaxValues && alpha > 0 && alpha < 1; }

}  // namespace

double s_variance(std::span<const double> values) {
  std::vector<double> v(values.begin(), values.end());
  std::sort(v.begin(), v.end(), total_less);
  const double n = double(v.size());
  double ties = 0;
  for (size_t i = 0; i < v.size();) {
    size_t j = i + 1;
    while (j < v.size() && v[j] == v[i]) ++j;
    const double g = double(j - i);
    if (g > 1) ties += g * (g - 1) * (2 * g + 5);
    i = j;
  }
  return (n * (n - 1) * (2 * n + 5) - ties) / 18;
}

double intercept(std::span<const double> times, std::span<const double> values, double slope) {
  return median_copy(values) - slope * median_copy(times);
}

std::vector<double> autocorrelation(std::span<const double> y) {
  const size_t n = y.size();
  std::vector<double> rho(n, 0.0);
  if (n == 0) return rho;
  const double mean = std::accumulate(y.begin(), y.end(), 0.0) / double(n);
  std::vector<double> dev(n);
  double c = 0;
  for (size_t i = 0; i < n; ++i) {
    dev[i] = y[i] - mean;
    c += dev[i] * dev[i];
  }
  if (c == 0) return rho;
  for (size_t k = 0; k < n; ++k) {
    double s = 0;
    for (size_t i = 0; i + k < n; ++i) s += dev[i] * dev[i + k];
    rho[k] = s / c;
  }
  return rho;
}

std::optional<TrendResult> mann_kendall(std::span<const double> times, std::span<const double> values, TrendTest test,
                                        double alpha, std::vector<double>& scratch) {
  Clean c = clean(times, values, {}, false);
  const size_t n = c.t.size();
  if (!usable(n, alpha)) return std::nullopt;
  scratch.clear();
  add_slopes(c.t, c.x, scratch);
  if (scratch.empty()) return std::nullopt;
  TrendResult r;
  r.n = n;
  r.slope = median_of(scratch);
  r.intercept = intercept(c.t, c.x, r.slope);
  r.s = s_statistic(c.x);
  double f = 1;
  if (test == TrendTest::HamedRao || test == TrendTest::YueWang) {
    std::vector<double> d(n);
    for (size_t k = 0; k < n; ++k) d[k] = c.x[k] - r.slope * c.t[k];
    const double nn = double(n);
    if (test == TrendTest::HamedRao) {
      const auto rho = autocorrelation(ranks(d));
      const double bound = normal_quantile(1 - alpha / 2) / std::sqrt(nn);
      double sum = 0;
      for (size_t k = 1; k < n; ++k)
        if (std::fabs(rho[k]) > bound) {
          const double m = double(n - k);
          sum += rho[k] * m * (m - 1) * (m - 2);
        }
      f = 1 + 2 / (nn * (nn - 1) * (nn - 2)) * sum;
    } else {
      const auto rho = autocorrelation(d);
      const double rho1 = rho.size() > 1 ? rho[1] : 0.0;
      f = 1 + 2 * (1 - 1 / nn) * rho1;
    }
    if (!(std::isfinite(f) && f > 0)) f = 1;
  }
  r.correction = f;
  r.variance = s_variance(c.x) * f;
  z_and_p(r);
  return r;
}

std::optional<TrendResult> seasonal_test(std::span<const double> times, std::span<const double> values,
                                         std::span<const uint64_t> seasons, std::vector<double>& scratch) {
  const size_t n = std::min({times.size(), values.size(), seasons.size()});
  uint64_t most = 0;
  for (size_t i = 0; i < n; ++i) most = std::max(most, seasons[i]);
  if (n > 0 && most >= kMaxSeasons) return std::nullopt;
  std::vector<std::vector<size_t>> by_season(n > 0 ? most + 1 : 0);
  for (size_t i = 0; i < n; ++i) by_season[seasons[i]].push_back(i);
  scratch.clear();
  double s = 0, variance = 0;
  uint64_t m = 0;
  for (const auto& idx : by_season) {
    if (idx.size() < 2) continue;
    std::vector<double> t, x;
    for (size_t i : idx) {
      t.push_back(times[i]);
      x.push_back(values[i]);
    }
    s += s_statistic(x);
    variance += s_variance(x);
    add_slopes(t, x, scratch);
    m += idx.size();
  }
  if (m < kMinValues || scratch.empty()) return std::nullopt;
  TrendResult r;
  r.n = m;
  r.slope = median_of(scratch);
  r.intercept = intercept(times.first(n), values.first(n), r.slope);
  r.s = s;
  r.variance = variance;
  r.correction = 1;
  z_and_p(r);
  return r;
}

std::optional<TrendResult> seasonal_mann_kendall(std::span<const double> times, std::span<const double> values,
                                                 std::span<const uint64_t> seasons, double alpha,
                                                 std::vector<double>& scratch) {
  if (times.size() != values.size() || times.size() != seasons.size()) return std::nullopt;
  Clean c = clean(times, values, seasons, true);
  if (!usable(c.t.size(), alpha)) return std::nullopt;
  return seasonal_test(c.t, c.x, c.season, scratch);
}

double normal_quantile(double p) {
  if (std::isnan(p) || p >= 1) return INFINITY;
  if (p <= 0) return -INFINITY;
  static constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                                 1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                 6.680131188771972e+01,  -1.328068155288572e+01};
  static constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                 -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                 3.754408661907416e+00};
  constexpr double low = 0.02425, high = 0.97575;
  double x = 0;
  if (p < low) {
    const double q = std::sqrt(-2 * std::log(p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  } else if (p <= high) {
    const double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  } else {
    const double q = std::sqrt(-2 * std::log(1 - p));
    x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  }
  // One Halley step brings the approximation to full precision.
  const double e = 0.5 * erfc(-x / std::sqrt(2.0)) - p;
  const double u = e * std::sqrt(2 * M_PI) * std::exp(x * x / 2);
  return x - u / (1 + x * u / 2);
}

double erfc(double x) {
  if (std::isnan(x)) return x;
  if (x < 0) return 2 - erfc(-x);
  const double y = x;
  if (y <= 0.46875) {
    static constexpr double a[] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                                   3.20937758913846947e03, 1.85777706184603153e-1};
    static constexpr double b[] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                                   2.84423683343917062e03};
    const double ysq = y > 1.11e-16 ? y * y : 0.0;
    double num = a[4] * ysq, den = ysq;
    for (int i = 0; i < 3; ++i) {
      num = (num + a[i]) * ysq;
      den = (den + b[i]) * ysq;
    }
    return 1 - y * (num + a[3]) / (den + b[3]);
  }
  if (y > 27) return 0;
  double result = 0;
  if (y <= 4) {
    static constexpr double c[] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                                   2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                                   2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
    static constexpr double d[] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                                   1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                                   3.43936767414372164e03, 1.23033935480374942e03};
    double num = c[8] * y, den = y;
    for (int i = 0; i < 7; ++i) {
      num = (num + c[i]) * y;
      den = (den + d[i]) * y;
    }
    result = (num + c[7]) / (den + d[7]);
  } else {
    static constexpr double p[] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                                   1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
    static constexpr double q[] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                                   6.05183413124413191e-2, 2.33520497626869185e-3};
    constexpr double kOneOverSqrtPi = 5.6418958354775628695e-1;
    const double ysq = 1 / (y * y);
    double num = p[5] * ysq, den = ysq;
    for (int i = 0; i < 4; ++i) {
      num = (num + p[i]) * ysq;
      den = (den + q[i]) * ysq;
    }
    result = ysq * (num + p[4]) / (den + q[4]);
    result = (kOneOverSqrtPi - result) / y;
  }
  // exp(-x²) in two factors keeps its precision for large x.
  const double ysq = std::floor(y * 16) / 16;
  const double del = (y - ysq) * (y + ysq);
  return std::exp(-ysq * ysq) * std::exp(-del) * result;
}

}  // namespace tolvane::analysis::trend
