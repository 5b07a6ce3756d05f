#include "data/formats/photo/thumbnail.hpp"

#include <cstdio>
// libjpeg needs FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <vector>

namespace tolvane::data::photo {
namespace {

constexpr uint32_t kMaxSide = 16384;
constexpr uint64_t kMaxBytes = 268'435'456;
constexpr uint32_t kThumb = 160;

struct ErrorJump {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};
void on_error(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorJump*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}
void on_message(j_common_ptr, int) {}

struct Image {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> rgb;
};

// Decoded RGB, reduced by libjpeg's scaling to no less than the thumbnail.
std::expected<Image, std::string> decode(std::string_view bytes) {
  jpeg_decompress_struct c{};
  ErrorJump err{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  Image img;
  std::vector<uint8_t> row;
  std::string failure;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return std::unexpected(failure.empty() ? std::string(err.message) : failure);
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&c, TRUE);
  if (c.image_width == 0 || c.image_height == 0 || c.image_width > kMaxSide || c.image_height > kMaxSide) {
    jpeg_destroy_decompress(&c);
    return std::unexpected(std::string("the picture is larger than 16384 × 16384 pixels"));
  }
  c.out_color_space = JCS_RGB;
  if (c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK) c.out_color_space = JCS_CMYK;
  unsigned denom = 1;
  while (denom < 8 && c.image_width / (denom * 2) >= kThumb && c.image_height / (denom * 2) >= kThumb) denom *= 2;
  c.scale_num = 1;
  c.scale_denom = denom;
  jpeg_start_decompress(&c);
  const uint32_t w = c.output_width, h = c.output_height, ch = static_cast<uint32_t>(c.output_components);
  if (uint64_t{w} * h * std::max<uint32_t>(ch, 3) > kMaxBytes) {
    jpeg_destroy_decompress(&c);
    return std::unexpected(std::string("the picture needs more than 256 MiB"));
  }
  img.w = w;
  img.h = h;
  img.rgb.resize(size_t{w} * h * 3);
  row.resize(size_t{w} * ch);
  while (c.output_scanline < h) {
    uint32_t y = c.output_scanline;
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&c, &p, 1);
    uint8_t* out = img.rgb.data() + size_t{y} * w * 3;
    for (uint32_t x = 0; x < w; ++x) {
      if (ch == 4) {  // Adobe CMYK is stored inverted
        unsigned k = row[x * 4 + 3];
        for (int i = 0; i < 3; ++i) out[x * 3 + i] = static_cast<uint8_t>(row[x * 4 + i] * k / 255);
      } else if (ch == 1) {
        out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = row[x];
      } else {
        std::copy_n(&row[x * 3], 3, &out[x * 3]);
      }
    }
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return img;
}

// Each target pixel is the mean of the source pixels its box covers.
Image fit(const Image& src) {
  double s = std::min({1.0, double(kThumb) / src.w, double(kThumb) / src.h});
  Image out;
  out.w = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(src.w * s)));
  out.h = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(src.h * s)));
  out.rgb.resize(size_t{out.w} * out.h * 3);
  for (uint32_t y = 0; y < out.h; ++y) {
    uint32_t y0 = static_cast<uint32_t>(uint64_t{y} * src.h / out.h);
    uint32_t y1 = std::max(y0 + 1, static_cast<uint32_t>(uint64_t{y + 1} * src.h / out.h));
    for (uint32_t x = 0; x < out.w; ++x) {
      uint32_t x0 = static_cast<uint32_t>(uint64_t{x} * src.w / out.w);
      uint32_t x1 = std::max(x0 + 1, static_cast<uint32_t>(uint64_t{x + 1} * src.w / out.w));
      uint64_t sum[3] = {0, 0, 0};
      for (uint32_t yy = y0; yy < y1; ++yy)
        for (uint32_t xx = x0; xx < x1; ++xx)
          for (int i = 0; i < 3; ++i) sum[i] += src.rgb[(size_t{yy} * src.w + xx) * 3 + i];
      uint64_t n = uint64_t{y1 - y0} * (x1 - x0);
      for (int i = 0; i < 3; ++i) out.rgb[(size_t{y} * out.w + x) * 3 + i] = static_cast<uint8_t>((sum[i] + n / 2) / n);
    }
  }
  return out;
}

// EXIF orientations 1 to 8: the picture as it should be seen.
Image upright(const Image& src, uint16_t o) {
  if (o < 2 || o > 8) return src;
  const bool swap = o >= 5;
  Image out;
  out.w = swap ? src.h : src.w;
  out.h = swap ? src.w : src.h;
  out.rgb.resize(src.rgb.size());
  const uint32_t w = src.w, h = src.h;
  for (uint32_t y = 0; y < out.h; ++y) {
    for (uint32_t x = 0; x < out.w; ++x) {
      uint32_t sx = x, sy = y;
      switch (o) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
        default: break;
      }
      std::copy_n(&src.rgb[(size_t{sy} * w + sx) * 3], 3, &out.rgb[(size_t{y} * out.w + x) * 3]);
    }
  }
  return out;
}

std::expected<std::string, std::string> encode(const Image& img) {
  jpeg_compress_struct c{};
  ErrorJump err{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return std::unexpected(std::string(err.message));
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = img.w;
  c.image_height = img.h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 70, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW p = const_cast<uint8_t*>(img.rgb.data() + size_t{c.next_scanline} * img.w * 3);
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return out;
}

}  // namespace

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = uint32_t{static_cast<uint8_t>(in[i])} << 16 | uint32_t{static_cast<uint8_t>(in[i + 1])} << 8 |
                 static_cast<uint8_t>(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out.push_back(kAlphabet[(v >> k) & 63]);
  }
  if (size_t rest = in.size() - i; rest > 0) {
    uint32_t v = uint32_t{static_cast<uint8_t>(in[i])} << 16;
    if (rest == 2) v |= uint32_t{static_cast<uint8_t>(in[i + 1])} << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::expected<std::string, std::string> thumbnail(std::string_view jpeg, uint16_t orientation) {
  auto img = decode(jpeg);
  if (!img) return std::unexpected(img.error());
  auto bytes = encode(upright(fit(*img), orientation));
  if (!bytes) return std::unexpected(bytes.error());
  return "data:image/jpeg;base64," + base64(*bytes);
}

}  // namespace tolvane::data::photo
