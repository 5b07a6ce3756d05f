#include "render/affine.hpp"

namespace tolvane::render {

Affine concat(const Affine& a, const Affine& b) {
  // Computed in double so that chains of transforms lose as little as possible.
  const double sx = double(a.sx) * b.sx + double(a.kx) * b.ky;
  const double kx = double(a.sx) * b.kx + double(a.kx) * b.sy;
  const double tx = double(a.sx) * b.tx + double(a.kx) * b.ty + a.tx;
  const double ky = double(a.ky) * b.sx + double(a.sy) * b.ky;
  const double sy = double(a.ky) * b.kx + double(a.sy) * b.sy;
  const double ty = double(a.ky) * b.tx + double(a.sy) * b.ty + a.ty;
  return {float(sx), float(ky), float(kx), float(sy), float(tx), float(ty)};
}

std::optional<Affine> Affine::invert() const {
  if (!is_finite()) return std::nullopt;
  const double det = double(sx) * sy - double(kx) * ky;
  if (!std::isfinite(det) || std::fabs(det) <= 1e-12) return std::nullopt;
  const double inv = 1.0 / det;
  const Affine r{float(sy * inv),
                 float(-ky * inv),
                 float(-kx * inv),
                 float(sx * inv),
                 float((double(kx) * ty - double(sy) * tx) * inv),
                 float((double(ky) * tx - double(sx) * ty) * inv)};
  if (!r.is_finite()) return std::nullopt;
  return r;
}

}  // namespace tolvane::render
