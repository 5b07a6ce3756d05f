#include "render/text/rotated_label.hpp"

#include <algorithm>
#include <cmath>

#include "render/text/label.hpp"
#include "render/text/measure.hpp"

namespace tolvane::render::text {

void draw_label_rotated(Canvas& canvas, const TextItem& label, float angle, float scale) {
  const float s = label.size;
  if (!std::isfinite(s) || !std::isfinite(angle)) return;
  const float w = widest_line(label);
  const float n = float(count_lines(label.text)) - 1;
  const float many = 1.25f * s + n * (kPixelsPerPoint * s * kLineStep);
  const float one = kPixelsPerPoint * s * kLineStep;
  const float h = std::isnan(many) ? one : std::isnan(one) ? many : std::max(many, one);
  float halo = 0;
  if (label.halo_color && label.halo_color->a != 0 && label.halo_width && std::isfinite(*label.halo_width))
    halo = std::min(std::max(*label.halo_width, 0.0f), 320.0f) * kPixelsPerPoint;
  halo = std::min(halo, 256 / std::max(scale, 1.1920929e-07f));
  const auto [a, b] = background_reach(label);
  const float margin = 0.5f * s + 4 + halo + std::max({b, a, 0.0f});
  const double W = std::ceil((double(w) + 2.0 * margin) * scale), H = std::ceil((double(h) + 2.0 * margin) * scale);
  if (!std::isfinite(W) || !std::isfinite(H) || W > kMaxTurnedLabelSide || H > kMaxTurnedLabelSide) return;
  const double pw = std::max(W, 1.0), ph = std::max(H, 1.0);

  // Upright in the middle of the picture.
  TextItem copy = label;
  copy.angle.reset();
  copy.x = float(W / scale / 2 + double(w) * label.anchor_x);
  copy.y = float(H / scale / 2);

  const float c = std::cos(angle), sn = std::sin(angle);
  const Affine turn = concat(
      Affine::translate((label.x - label.anchor_x * w) * scale, label.y * scale),
      concat(Affine{c, sn, -sn, c, 0, 0}, Affine::translate(-float(W) / 2, -float(H) / 2)));
  if (!turn.is_finite()) return;

  if (canvas.has_recording()) {
    const Affine saved = canvas.base_transform();
    canvas.set_base_transform(concat(saved, turn));
    draw_label(canvas, copy, scale, 2);
    canvas.set_base_transform(saved);
    return;
  }
  auto picture = Canvas::create(static_cast<uint32_t>(pw), static_cast<uint32_t>(ph));
  if (!picture) return;
  draw_label(*picture, copy, scale, 2);
  canvas.draw_pixmap(0, 0, picture->pixmap(), PixmapPaint{1.0f, RasterBlend::SourceOver, FilterQuality::Bilinear},
                     turn);
}

}  // namespace tolvane::render::text
