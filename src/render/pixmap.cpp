#include "render/pixmap.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace tolvane::render {

std::expected<Pixmap, RenderError> Pixmap::create(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxPixmapWidth) {
    return std::unexpected(RenderError{fmt::format("invalid pixmap size {}x{}", width, height)});
  }
  const std::size_t bytes = std::size_t(width) * 4;
  if (bytes > std::numeric_limits<std::size_t>::max() / height) {
    return std::unexpected(RenderError{fmt::format("out of memory for a {}x{} pixmap", width, height)});
  }
  // calloc gives zeroed pages without touching them, and a null pointer rather than an abort.
  auto* p = static_cast<std::uint8_t*>(std::calloc(bytes * height, 1));
  if (!p) {
    return std::unexpected(RenderError{fmt::format("out of memory for a {}x{} pixmap", width, height)});
  }
  Pixmap pm;
  pm.data_.reset(p);
  pm.size_ = bytes * height;
  pm.width_ = width;
  pm.height_ = height;
  return pm;
}

Rgba8 Pixmap::pixel(std::uint32_t x, std::uint32_t y) const {
  const std::uint8_t* p = data_.get() + (std::size_t(y) * width_ + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

void Pixmap::set_pixel(std::uint32_t x, std::uint32_t y, Rgba8 v) {
  std::uint8_t* p = data_.get() + (std::size_t(y) * width_ + x) * 4;
  p[0] = v.r;
  p[1] = v.g;
  p[2] = v.b;
  p[3] = v.a;
}

void Pixmap::fill_transparent() { std::memset(data_.get(), 0, size_); }

std::expected<Pixmap, RenderError> Pixmap::copy_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                                     std::uint32_t h) const {
  auto out = Pixmap::create(w, h);
  if (!out) return out;
  for (std::uint32_t row = 0; row < h; ++row) {
    std::memcpy(out->data_.get() + std::size_t(row) * w * 4,
                data_.get() + (std::size_t(y + row) * width_ + x) * 4, std::size_t(w) * 4);
  }
  return out;
}

std::expected<Pixmap, RenderError> Pixmap::clone() const {
  auto out = Pixmap::create(width_, height_);
  if (out) std::memcpy(out->data_.get(), data_.get(), size_);
  return out;
}

Rgba8 demultiply(Rgba8 p) {
  if (p.a == 255) return p;
  if (p.a == 0) return {0, 0, 0, 0};
  const double f = p.a / 255.0;
  auto ch = [f](std::uint8_t c) {
    return static_cast<std::uint8_t>(std::clamp(c / f + 0.5, 0.0, 255.0));
  };
  return {ch(p.r), ch(p.g), ch(p.b), p.a};
}

}  // namespace tolvane::render
