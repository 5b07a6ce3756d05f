// A 2D affine transform of six 32-bit floats, shared by the canvas, the
// vector recording and the document writers. x' = sx·x + kx·y + tx and
// y' = ky·x + sy·y + ty. concat(a, b) applies b first, then a.
#pragma once

#include <cmath>
#include <optional>

namespace tolvane::render {

struct PointF {
  float x = 0;
  float y = 0;
  friend bool operator==(const PointF&, const PointF&) = default;
};

struct Affine {
  float sx = 1, ky = 0, kx = 0, sy = 1, tx = 0, ty = 0;

  static constexpr Affine identity() { return {}; }
  static constexpr Affine translate(float x, float y) { return {1, 0, 0, 1, x, y}; }
  static constexpr Affine scale(float x, float y) { return {x, 0, 0, y, 0, 0}; }

  bool is_identity() const { return sx == 1 && ky == 0 && kx == 0 && sy == 1 && tx == 0 && ty == 0; }
  bool is_finite() const {
    return std::isfinite(sx) && std::isfinite(ky) && std::isfinite(kx) && std::isfinite(sy) &&
           std::isfinite(tx) && std::isfinite(ty);
  }
  PointF apply(PointF p) const { return {sx * p.x + kx * p.y + tx, ky * p.x + sy * p.y + ty}; }
  // None when the determinant is too small or the result is not finite.
  std::optional<Affine> invert() const;

  friend bool operator==(const Affine&, const Affine&) = default;
};

// a ∘ b: apply b first, then a.
Affine concat(const Affine& a, const Affine& b);

}  // namespace tolvane::render
