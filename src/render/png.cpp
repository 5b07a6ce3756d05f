// The one adapter over libpng's C interface.
#include "render/png.hpp"

#include <csetjmp>
#include <vector>

#include <png.h>

namespace tolvane::render::png {
namespace {

void on_write(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + len);
}
void on_flush(png_structp) {}

}  // namespace

std::expected<std::vector<std::uint8_t>, RenderError> encode_rgba(std::uint32_t width, std::uint32_t height,
                                                                  std::span<const std::uint8_t> rgba) {
  if (width == 0 || height == 0 || width > 0x7FFFFFFF / 4 || height > 0x7FFFFFFF ||
      rgba.size() < std::size_t(width) * height * 4) {
    return std::unexpected(RenderError{"PNG encoding failed: invalid image size"});
  }
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::unexpected(RenderError{"PNG encoding failed"});
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::unexpected(RenderError{"PNG encoding failed"});
  }
  png_set_write_fn(png, &out, on_write, on_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgba.data() + std::size_t(y) * width * 4));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::expected<std::vector<std::uint8_t>, RenderError> encode_pixmap(const Pixmap& pixmap) {
  std::vector<std::uint8_t> straight(pixmap.data().size());
  const auto src = pixmap.data();
  for (std::size_t i = 0; i + 3 < src.size(); i += 4) {
    const Rgba8 p = demultiply({src[i], src[i + 1], src[i + 2], src[i + 3]});
    straight[i] = p.r;
    straight[i + 1] = p.g;
    straight[i + 2] = p.b;
    straight[i + 3] = p.a;
  }
  return encode_rgba(pixmap.width(), pixmap.height(), straight);
}

}  // namespace tolvane::render::png
