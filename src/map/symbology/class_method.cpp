#include "map/symbology/class_method.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "data/text.hpp"

namespace tolvane::map {
namespace {

constexpr std::array<std::string_view, 8> kNames = {
    "NaturalBreaks", "EqualInterval", "Quantile", "GeometricInterval", "StandardDeviation",
    "ArithmeticProgression", "HeadTailBreaks", "Manual"};

// Jenks optimisation over a sorted sample; c classes, c <= sample size.
std::vector<double> jenks(std::span<const double> sample, size_t c) {
  const size_t m = sample.size();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<size_t> lower((m + 1) * (c + 1), 0);
  std::vector<double> var((m + 1) * (c + 1), inf);
  auto L = [&](size_t r, size_t col) -> size_t& { return lower[r * (c + 1) + col]; };
  auto V = [&](size_t r, size_t col) -> double& { return var[r * (c + 1) + col]; };
  for (size_t j = 1; j <= c; ++j) {
    L(1, j) = 1;
    V(1, j) = 0;
  }
  for (size_t l = 2; l <= m; ++l) {
    double sum = 0, sumsq = 0, w = 0, variance = 0;
    for (size_t mm = 1; mm <= l; ++mm) {
      size_t i3 = l - mm + 1;
      double val = sample[i3 - 1];
      sum += val;
      sumsq += val * val;
      w += 1;
      variance = sumsq - sum * sum / w;
      if (i3 > 1) {
        for (size_t j = 2; j <= c; ++j) {
          double cand = variance + V(i3 - 1, j - 1);
          if (V(l, j) >= cand) {
            L(l, j) = i3;
            V(l, j) = cand;
          }
        }
      }
    }
    L(l, 1) = 1;
    V(l, 1) = variance;
  }
  std::vector<double> breaks(c);
  breaks[c - 1] = sample[m - 1];
  size_t r = m;
  for (size_t j = c; j >= 2; --j) {
    size_t low = L(r, j);
    size_t idx = low >= 2 ? low - 2 : 0;
    breaks[j - 2] = sample[idx];
    r = low >= 2 ? low - 1 : 1;
  }
  return breaks;
}

double scaled_mean(std::span<const double> v) {
  double s = std::max(std::fabs(v.front()), std::fabs(v.back()));
  if (s == 0) return 0;
  double acc = 0;
  for (double x : v) acc += x / s;
  return s * acc / double(v.size());
}

}  // namespace

std::optional<ClassMethod> parse_class_method(std::string_view text) {
  std::string t(data::text::trim(text));
  for (auto& ch : t)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  struct Row {
    std::string_view text;
    ClassMethod m;
  };
  static constexpr Row rows[] = {
      {"jenks", ClassMethod::NaturalBreaks},
      {"naturalbreaks", ClassMethod::NaturalBreaks},
      {"natural_breaks", ClassMethod::NaturalBreaks},
      {"natural breaks", ClassMethod::NaturalBreaks},
      {"equalinterval", ClassMethod::EqualInterval},
      {"equal_interval", ClassMethod::EqualInterval},
      {"equal interval", ClassMethod::EqualInterval},
      {"quantile", ClassMethod::Quantile},
      {"geometric", ClassMethod::GeometricInterval},
      {"geometricinterval", ClassMethod::GeometricInterval},
      {"geometric_interval", ClassMethod::GeometricInterval},
      {"geometric interval", ClassMethod::GeometricInterval},
      {"stddev", ClassMethod::StandardDeviation},
      {"standarddeviation", ClassMethod::StandardDeviation},
      {"standard_deviation", ClassMethod::StandardDeviation},
      {"standard deviation", ClassMethod::StandardDeviation},
      {"arithmetic", ClassMethod::ArithmeticProgression},
      {"arithmeticprogression", ClassMethod::ArithmeticProgression},
      {"arithmetic_progression", ClassMethod::ArithmeticProgression},
      {"arithmetic progression", ClassMethod::ArithmeticProgression},
      {"headtail", ClassMethod::HeadTailBreaks},
      {"head/tail", ClassMethod::HeadTailBreaks},
      {"headtailbreaks", ClassMethod::HeadTailBreaks},
      {"head_tail_breaks", ClassMethod::HeadTailBreaks},
      {"head/tail breaks", ClassMethod::HeadTailBreaks},
      {"manual", ClassMethod::Manual},
  };
  for (const auto& r : rows)
    if (r.text == t) return r.m;
  return std::nullopt;
}

std::string_view class_method_name(ClassMethod m) {
  auto i = static_cast<size_t>(m);
  return i < kNames.size() ? kNames[i] : kNames[0];
}

std::optional<ClassMethod> class_method_from_name(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<ClassMethod>(i);
  return std::nullopt;
}

namespace symbology {

std::vector<double> class_breaks(std::span<const double> v, uint32_t k, ClassMethod method) {
  const size_t n = v.size();
  if (n == 0) return {};
  const double min = v.front(), max = v.back();
  if (k < 2 || !(min < max)) return {max};
  std::vector<double> br;
  br.reserve(k);
  switch (method) {
    case ClassMethod::NaturalBreaks: {
      std::vector<double> sample;
      if (n <= 1000) {
        sample.assign(v.begin(), v.end());
      } else {
        sample.reserve(1000);
        for (size_t i = 0; i < 1000; ++i) sample.push_back(v[i * n / 1000]);
      }
      br = jenks(sample, std::min<size_t>(sample.size(), k));
      break;
    }
    case ClassMethod::Quantile:
      for (uint32_t i = 1; i <= k; ++i) {
        size_t idx = static_cast<size_t>((uint64_t(i) * n) / k);
        if (idx > 0) --idx;
        br.push_back(v[std::min(idx, n - 1)]);
      }
      break;
    case ClassMethod::GeometricInterval:
      for (uint32_t i = 1; i <= k; ++i) {
        double f = double(i) / double(k);
        double b;
        if (min > 0) {
          b = std::exp(std::log(min) + (std::log(max) - std::log(min)) * f);
        } else {
          double g = (std::pow(101.0, f) - 1) / 100.0;
          double range = max - min;
          b = std::isfinite(range) ? min + g * range : g * max + (1 - g) * min;
        }
        br.push_back(std::clamp(b, min, max));
      }
      break;
    case ClassMethod::StandardDeviation: {
      double s = std::max(std::fabs(min), std::fabs(max));
      double mean = scaled_mean(v);
      double acc = 0;
      for (double x : v) {
        double d = x / s - mean / s;
        acc += d * d;
      }
      double sd = s * std::sqrt(acc / double(n));
      size_t taken_count = 0;
      for (uint32_t g = 1; g + 1 <= k; ++g) {
        double c = mean + (double(g) - double(k) / 2.0) * sd;
        if (!(min < c && c < max)) continue;
        size_t le = static_cast<size_t>(std::upper_bound(v.begin(), v.end(), c) - v.begin());
        if (le > taken_count) {
          br.push_back(c);
          taken_count = le;
        }
      }
      br.push_back(max);
      break;
    }
    case ClassMethod::ArithmeticProgression: {
      double t = double(k) * double(k + 1) / 2.0;
      for (uint32_t i = 1; i <= k; ++i) {
        double p = std::min(double(i) * double(i + 1) / 2.0 / t, 1.0);
        double range = max - min;
        double b = std::isfinite(range) ? min + p * range : p * max + (1 - p) * min;
        br.push_back(std::clamp(b, min, max));
      }
      break;
    }
    case ClassMethod::HeadTailBreaks: {
      std::span<const double> cur = v;
      while (br.size() + 1 < k && cur.size() >= 2) {
        double mean = scaled_mean(cur);
        size_t j = static_cast<size_t>(std::upper_bound(cur.begin(), cur.end(), mean) - cur.begin());
        if (j == 0 || j == cur.size()) break;
        br.push_back(mean);
        size_t before = cur.size();
        cur = cur.subspan(j);
        if (!(double(cur.size()) < 0.4 * double(before))) break;
      }
      br.push_back(max);
      break;
    }
    case ClassMethod::EqualInterval:
    case ClassMethod::Manual:
    default:
      for (uint32_t i = 1; i <= k; ++i) br.push_back(min + double(i) * (max - min) / double(k));
      break;
  }
  br.erase(std::unique(br.begin(), br.end()), br.end());
  if (!br.empty()) br.back() = max;
  return br;
}

}  // namespace symbology
}  // namespace tolvane::map
