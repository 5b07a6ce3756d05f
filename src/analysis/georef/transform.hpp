// Georeferencing transforms fitted to control points, both ways: image
// positions written as (column, -row) to map positions and back. Six kinds,
// from a similarity through polynomials to an exact thin-plate spline.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tolvane::analysis::georef {

struct ControlPoint {
  double column = 0, row = 0, x = 0, y = 0;
  bool on = true;
};

enum class TransformKind : uint8_t { Similarity = 0, Affine = 1, Projective = 2, Polynomial2 = 3, Polynomial3 = 4, Spline = 5 };

std::string_view kind_name(TransformKind kind);
uint64_t points_needed(TransformKind kind);
// "helmert", "polynomial1", "TPS", … (trimmed, ASCII case ignored); none for other names.
std::optional<TransformKind> parse_transform_kind(std::string_view text);

using XY = std::pair<double, double>;

struct CentredPoints {
  std::vector<XY> points;  // ((x - cx) / s, (y - cy) / s)
  double cx = 0, cy = 0, s = 1;
};

struct MatrixTransform {
  std::array<double, 9> m{};  // homogeneous 3 x 3, row order
};
struct PolynomialTransform {
  std::vector<double> x_coef, y_coef;
  double source_cx = 0, source_cy = 0, source_scale = 1;
  double target_cx = 0, target_cy = 0, target_scale = 1;
  uint8_t degree = 2;
};
struct SplineTransform {
  std::vector<XY> centres;                // the scaled source points
  std::vector<double> x_weights, y_weights;  // n radial weights, then 1, u, v
  double source_cx = 0, source_cy = 0, source_scale = 1;
  double target_cx = 0, target_cy = 0, target_scale = 1;
};
using GeorefTransform = std::variant<MatrixTransform, PolynomialTransform, SplineTransform>;

struct GeorefFit {
  GeorefTransform forward;  // image (column, -row) to map
  GeorefTransform inverse;  // map to image (column, -row)
  TransformKind kind = TransformKind::Affine;
};

// Fits the points that are on; at most 1000 points in the list.
std::expected<GeorefFit, std::string> fit_transform(TransformKind kind, std::span<const ControlPoint> points);
// None when the point has no finite image.
std::optional<XY> apply_transform(const GeorefTransform& t, double x, double y);

CentredPoints normalise(std::span<const XY> points);
std::pair<CentredPoints, CentredPoints> normalise_points(std::span<const XY> from, std::span<const XY> to);
// Householder least squares of A (rows x columns) against B (rows x rhs
// columns), both in row order; the solution is columns x rhs in row order.
std::optional<std::vector<double>> least_squares(std::vector<double> a, size_t rows, size_t columns,
                                                 std::vector<double> b, size_t rhs_columns);
std::optional<GeorefTransform> fit_affine(std::span<const XY> from, std::span<const XY> to);
std::optional<GeorefTransform> fit_polynomial(uint8_t degree, std::span<const XY> from, std::span<const XY> to);
std::optional<GeorefTransform> fit_spline(std::span<const XY> from, std::span<const XY> to);
std::vector<double> polynomial_terms(uint8_t degree, double u, double v);
std::optional<MatrixTransform> invert_matrix(const MatrixTransform& m);

}  // namespace tolvane::analysis::georef
