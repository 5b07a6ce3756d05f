#include "render/map/pixels.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::render {

uint32_t composite_premultiplied(PixelTarget dst, const PremulImage& src, int64_t x, int64_t y) {
  return composite_premultiplied_view(dst, PremulView{src.pixels, src.width, src.height}, x, y);
}

uint32_t composite_premultiplied_view(PixelTarget dst, PremulView src, int64_t x, int64_t y) {
  int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  int64_t x1 = std::min<int64_t>(x + src.width, dst.width), y1 = std::min<int64_t>(y + src.height, dst.height);
  if (x1 <= x0 || y1 <= y0) return dst.width;
  if (src.bytes.size() < size_t(src.width) * src.height * 4 || dst.bytes.size() < size_t(dst.width) * dst.height * 4)
    return dst.width;
  for (int64_t row = y0; row < y1; ++row) {
    const uint8_t* s = src.bytes.data() + (size_t(row - y) * src.width + size_t(x0 - x)) * 4;
    uint8_t* d = dst.bytes.data() + (size_t(row) * dst.width + size_t(x0)) * 4;
    for (int64_t col = x0; col < x1; ++col, s += 4, d += 4) {
      uint32_t t = s[3];
      if (t == 255) {
        std::copy(s, s + 4, d);
      } else if (t != 0) {
        for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>(std::min<uint32_t>(255, s[k] + (d[k] * (255 - t) + 127) / 255));
      }
    }
  }
  return dst.width;
}

void splat_dot(PixelTarget target, float x, float y, uint32_t rgba, float coverage) {
  uint32_t ca = rgba >> 24;
  if (!std::isfinite(x) || !std::isfinite(y) || ca == 0 || !(coverage > 0)) return;
  float xs = x - 0.5f, ys = y - 0.5f;
  float fi = std::floor(xs), fj = std::floor(ys);
  float fx = xs - fi, fy = ys - fj;
  if (std::fabs(fi) > 1e9f || std::fabs(fj) > 1e9f) return;
  int64_t i = static_cast<int64_t>(fi), j = static_cast<int64_t>(fj);
  const uint32_t c[3] = {rgba & 0xff, (rgba >> 8) & 0xff, (rgba >> 16) & 0xff};
  const struct {
    int64_t px, py;
    float w;
  } taps[4] = {{i, j, (1 - fx) * (1 - fy)}, {i + 1, j, fx * (1 - fy)}, {i, j + 1, (1 - fx) * fy}, {i + 1, j + 1, fx * fy}};
  for (const auto& t : taps) {
    if (t.px < 0 || t.py < 0 || t.px >= target.width || t.py >= target.height) continue;
    float af = std::round(std::min(t.w * coverage, 1.0f) * static_cast<float>(ca));
    uint32_t a = static_cast<uint32_t>(std::clamp(af, 0.0f, 65535.0f));
    if (a == 0) continue;
    size_t off = (size_t(t.py) * target.width + size_t(t.px)) * 4;
    if (off + 4 > target.bytes.size()) continue;
    uint8_t* p = target.bytes.data() + off;
    uint32_t inv = 255 - std::min<uint32_t>(a, 255);
    for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(std::min<uint32_t>(255, (c[k] * a + p[k] * inv + 127) / 255));
    p[3] = static_cast<uint8_t>(std::min<uint32_t>(255, a + (p[3] * inv + 127) / 255));
  }
}

}  // namespace tolvane::render
