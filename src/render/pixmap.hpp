// A raster of premultiplied 8-bit RGBA pixels, red in the first byte, rows from
// the top without padding. A new pixmap is fully transparent. Creation refuses
// a zero side or a width above 536,870,911 and reports a failed allocation as
// an error instead of ending the process.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <span>

#include "render/error.hpp"

namespace tolvane::render {

inline constexpr std::uint32_t kMaxPixmapWidth = 536'870'911;

struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

class Pixmap {
 public:
  static std::expected<Pixmap, RenderError> create(std::uint32_t width, std::uint32_t height);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::span<std::uint8_t> data() { return {data_.get(), size_}; }
  std::span<const std::uint8_t> data() const { return {data_.get(), size_}; }
  std::size_t stride() const { return std::size_t(width_) * 4; }

  Rgba8 pixel(std::uint32_t x, std::uint32_t y) const;
  void set_pixel(std::uint32_t x, std::uint32_t y, Rgba8 p);
  void fill_transparent();
  // A copy of the w × h box at (x, y); the box must lie inside the pixmap.
  std::expected<Pixmap, RenderError> copy_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                               std::uint32_t h) const;
  std::expected<Pixmap, RenderError> clone() const;

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t[], Free> data_;
  std::size_t size_ = 0;
  std::uint32_t width_ = 0, height_ = 0;
};

// Straight (not premultiplied) channels of a premultiplied pixel: opaque
// pixels keep theirs, transparent ones give 0, others divide by alpha / 255
// and add 0.5 before truncating to 0..255.
Rgba8 demultiply(Rgba8 p);

}  // namespace tolvane::render
