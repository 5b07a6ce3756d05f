// Direct pixel operations on premultiplied RGBA buffers: compositing a
// premultiplied image onto another and depositing sub-pixel dots (features
// smaller than a pixel) with bilinear weights instead of rasterising them.
#pragma once

#include <cstdint>
#include <span>

#include "render/map/labels.hpp"

namespace tolvane::render {

// A view of a premultiplied RGBA buffer, rows top to bottom, no padding.
struct PixelTarget {
  std::span<uint8_t> bytes;
  uint32_t width = 0;
  uint32_t height = 0;
};

// A read-only view of a premultiplied RGBA buffer.
struct PremulView {
  std::span<const uint8_t> bytes;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Source-over of src placed at (x, y) onto dst; returns dst's width.
uint32_t composite_premultiplied(PixelTarget dst, const PremulImage& src, int64_t x, int64_t y);
uint32_t composite_premultiplied_view(PixelTarget dst, PremulView src, int64_t x, int64_t y);

// Colour packed with red in the lowest byte.
void splat_dot(PixelTarget target, float x, float y, uint32_t rgba, float coverage);

}  // namespace tolvane::render
