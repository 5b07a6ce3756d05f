#include "render/pdf/pixels.hpp"

#include <cmath>

namespace tolvane::render::pdf {

void append_unpremultiplied_rgb(std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> rgba) {
  const std::size_t n = rgba.size() / 4;
  bytes.reserve(bytes.size() + n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = rgba.data() + i * 4;
    if (p[3] == 255) {
      bytes.insert(bytes.end(), p, p + 3);
      continue;
    }
    const double k = p[3] / 255.0;
    for (int c = 0; c < 3; ++c) {
      const double v = p[c] / k + 0.5;
      bytes.push_back(std::isnan(v) ? 0 : v <= 0 ? 0 : v >= 255 ? 255 : std::uint8_t(v));
    }
  }
}

}  // namespace tolvane::render::pdf
