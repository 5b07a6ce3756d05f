// Band-math expressions: parsed for a three-band raster, then evaluated on a
// cell with ordinary values and on one with zeros, NaN and infinities.
#include <cmath>
#include <limits>

#include "analysis/raster/band_expr.hpp"
#include "fuzz_support.hpp"

namespace ops = tolvane::analysis::rasterops;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto tree = ops::parse_band_expression(fuzz::text(data, size), 3);
  if (!tree) return 0;
  const double plain[] = {0.45, 0.08, 1250.0};
  const double odd[] = {0.0, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()};
  (void)ops::eval_expression(**tree, plain);
  (void)ops::eval_expression(**tree, odd);
  (void)ops::eval_expression(**tree, {});
  return 0;
}
