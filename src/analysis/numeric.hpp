// Small numeric routines other analysis steps share: autocorrelation lag sums,
// the seeded initial weights of a small dense network, a total order of
// segment records, and measures of planar multipolygons.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "data/geometry/geometry.hpp"

namespace tolvane::analysis {

namespace trend {
// S(k) / c for each lag k in [k0, k1), S(k) = sum of d[t] * d[t + k] over t < min(n - k, L - k).
std::vector<double> lag_sums(const std::vector<double>& d, uint64_t n, uint64_t k0, uint64_t k1, double c);
}  // namespace trend

namespace neural {
struct DenseLayer {
  uint32_t inputs = 0, outputs = 0;
  std::vector<float> weights;  // inputs x outputs, in generation order
  std::vector<float> biases;
};
// One layer per consecutive pair of sizes; the xorshift state advances in place.
std::vector<DenseLayer> init_layers(const std::vector<uint32_t>& sizes, uint64_t& state);
}  // namespace neural

namespace selection {
using SegmentRecord = std::array<double, 4>;  // x1, y1, x2, y2
// Ascending by x1, y1, x2, y2 under the total order of doubles.
void sort_segments(std::vector<SegmentRecord>& segments);
}  // namespace selection

namespace geometry {
// Coordinates of every ring, closing ones included.
uint64_t coord_count(const std::vector<data::Polygon>& polygons);
// Shoelace area relative to each ring's first coordinate; open rings count 0.
double planar_area(const std::vector<data::Polygon>& polygons);
}  // namespace geometry

}  // namespace tolvane::analysis
