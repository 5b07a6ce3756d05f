#include "analysis/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tolvane::analysis {

namespace trend {
std::vector<double> lag_sums(const std::vector<double>& d, uint64_t n, uint64_t k0, uint64_t k1, double c) {
  std::vector<double> out;
  const uint64_t len = d.size();
  for (uint64_t k = k0; k < k1; ++k) {
    double s = -0.0;
    uint64_t end = std::min(n >= k ? n - k : 0, len >= k ? len - k : 0);
    for (uint64_t t = 0; t < end; ++t) s += d[t] * d[t + k];
    out.push_back(s / c);
  }
  return out;
}
}  // namespace trend

namespace neural {
std::vector<DenseLayer> init_layers(const std::vector<uint32_t>& sizes, uint64_t& state) {
  std::vector<DenseLayer> layers;
  for (size_t i = 0; i + 1 < sizes.size(); ++i) {
    DenseLayer l{sizes[i], sizes[i + 1], {}, {}};
    float scale = std::sqrt(2.0f / float(l.inputs));
    l.weights.reserve(size_t(l.inputs) * l.outputs);
    for (uint64_t w = 0; w < uint64_t(l.inputs) * l.outputs; ++w) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      float u = float(state >> 40) * (1.0f / 8388608.0f) - 1.0f;
      l.weights.push_back(u * scale);
    }
    l.biases.assign(l.outputs, 0.0f);
    layers.push_back(std::move(l));
  }
  return layers;
}
}  // namespace neural

namespace selection {
namespace {
// The IEEE total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
int64_t total_key(double x) {
  int64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits ^ int64_t(uint64_t(bits >> 63) >> 1);
}
}  // namespace

void sort_segments(std::vector<SegmentRecord>& segments) {
  std::sort(segments.begin(), segments.end(), [](const SegmentRecord& a, const SegmentRecord& b) {
    for (int i = 0; i < 4; ++i) {
      int64_t ka = total_key(a[i]), kb = total_key(b[i]);
      if (ka != kb) return ka < kb;
    }
    return false;
  });
}
}  // namespace selection

namespace geometry {
uint64_t coord_count(const std::vector<data::Polygon>& polygons) {
  uint64_t n = 0;
  for (const auto& p : polygons)
    for (const auto& r : p) n += r.size();
  return n;
}

namespace {
double ring_area(const data::Ring& r) {
  if (r.size() < 3 || r.front().x != r.back().x || r.front().y != r.back().y) return 0;
  double x0 = r[0].x, y0 = r[0].y, s = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i)
    s += (r[i].x - x0) * (r[i + 1].y - y0) - (r[i + 1].x - x0) * (r[i].y - y0);
  return std::fabs(s) * 0.5;
}
}  // namespace

double planar_area(const std::vector<data::Polygon>& polygons) {
  double total = 0;
  for (const auto& p : polygons) {
    if (p.empty()) continue;
    double a = ring_area(p[0]);
    if (p.size() > 1) {
      double holes = 0;
      for (size_t i = 1; i < p.size(); ++i) holes += ring_area(p[i]);
      a = std::fabs(a - holes);
    }
    total += a;
  }
  return total;
}
}  // namespace geometry

}  // namespace tolvane::analysis
