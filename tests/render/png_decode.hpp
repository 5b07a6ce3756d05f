// Test helper: decodes PNG bytes with libpng directly (not through our encoder)
// into straight RGBA.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <png.h>

namespace tolvane::render::testing {

struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

inline std::optional<Decoded> decode_png(const std::vector<std::uint8_t>& bytes) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
  img.format = PNG_FORMAT_RGBA;
  Decoded d;
  d.width = img.width;
  d.height = img.height;
  d.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, d.rgba.data(), 0, nullptr)) return std::nullopt;
  return d;
}

}  // namespace tolvane::render::testing
