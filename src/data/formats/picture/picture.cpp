#include "data/formats/picture/picture.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>

#include "data/raster/cells.hpp"

namespace tolvane::data::picture {

namespace {

DataError too_large(const std::string& name) {
  return DataError::message(name + ": the picture is too large to open: save it as a TIFF, which is read at a reduced size");
}

// The reduction factor: the smallest power of two that fits the budget.
std::optional<uint32_t> factor_for(uint64_t w, uint64_t h, uint64_t channels, uint64_t budget) {
  for (uint64_t f = 1; f <= 1048576; f *= 2) {
    uint64_t cw = (w + f - 1) / f, ch = (h + f - 1) / f;
    if (cw * ch <= budget / channels) return static_cast<uint32_t>(f);
  }
  return std::nullopt;
}

// Samples of kept rows go straight into bands.
struct Bands {
  uint32_t width = 0, height = 0, out_w = 0, out_h = 0, f = 1;
  int channels = 1;
  std::vector<std::vector<float>> cells;

  std::expected<void, DataError> start(uint32_t w, uint32_t h, int ch, uint32_t factor) {
    width = w;
    height = h;
    channels = ch;
    f = factor;
    out_w = static_cast<uint32_t>((uint64_t{w} + f - 1) / f);
    out_h = static_cast<uint32_t>((uint64_t{h} + f - 1) / f);
    for (int k = 0; k < ch; ++k) {
      auto c = raster::alloc_cells_filled(out_w, out_h, std::numeric_limits<float>::quiet_NaN());
      if (!c) return std::unexpected(c.error());
      cells.push_back(std::move(*c));
    }
    return {};
  }
  template <typename T>
  void row(uint32_t y, const T* samples) {
    if (y % f) return;
    size_t base = size_t{y / f} * out_w;
    for (uint32_t i = 0; i < out_w; ++i)
      for (int k = 0; k < channels; ++k)
        cells[k][base + i] = static_cast<float>(samples[size_t{i} * f * channels + k]);
  }
};

struct PngState {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
  char message[256] = {};
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<PngState*>(png_get_io_ptr(png));
  if (s->pos + n > s->bytes.size()) png_error(png, "the picture is cut short");
  std::memcpy(out, s->bytes.data() + s->pos, n);
  s->pos += n;
}

void png_on_error(png_structp png, png_const_charp msg) {
  auto* s = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", msg);
  png_longjmp(png, 1);
}
void png_on_warning(png_structp, png_const_charp) {}

std::expected<raster::RasterData, DataError> finish(Bands& b, const std::string& name, bool sixteen, int colour) {
  raster::ColourModel model;
  if (colour == 2) model = raster::ColourModel::grey_alpha();
  else if (colour == 3) model = raster::ColourModel::rgb(false);
  else if (colour == 4) model = raster::ColourModel::rgb(true);
  auto t = raster::unreferenced_placement(b.out_w, b.out_h);
  auto r = raster::RasterData::from_cells(name, b.out_w, b.out_h, std::move(b.cells), t, Crs::wgs84(), std::nullopt,
                                          std::move(model), sixteen ? "UInt16" : "UInt8");
  if (!r) return r;
  r->georeferenced = false;
  if (b.f > 1) r->reduced_from = std::pair{b.width, b.height};
  return r;
}

std::expected<raster::RasterData, DataError> read_png(std::span<const uint8_t> bytes, const std::string& name,
                                                      uint64_t budget) {
  PngState state{bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, png_on_error, png_on_warning);
  if (!png) return std::unexpected(DataError::message(name + ": the PNG decoder can't start"));
  png_infop info = png_create_info_struct(png);
  // Everything with a destructor is made before the jump point.
  Bands bands;
  std::vector<uint8_t> row;
  std::vector<uint8_t> whole;
  std::optional<DataError> failure;
  bool sixteen = false;
  int colour = 1;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::unexpected(failure ? *failure : DataError::message(name + ": " + state.message));
  }
  png_set_read_fn(png, &state, png_read_bytes);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_swap(png);
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  int channels = png_get_channels(png, info);
  sixteen = png_get_bit_depth(png, info) == 16;
  colour = channels;
  uint64_t bytes_per = sixteen ? 2 : 1;
  if (uint64_t{w} * h * channels * bytes_per > 4 * budget && passes > 1) {
    failure = too_large(name);
    png_error(png, "too large");
  }
  auto f = factor_for(w, h, static_cast<uint64_t>(channels), budget);
  if (!f) {
    failure = too_large(name);
    png_error(png, "too large");
  }
  if (auto s = bands.start(w, h, channels, *f); !s) {
    failure = s.error();
    png_error(png, "memory");
  }
  size_t row_bytes = png_get_rowbytes(png, info);
  if (passes > 1) {
    // Interlaced pictures decode whole.
    whole.resize(row_bytes * h);
    std::vector<png_bytep> rows(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = whole.data() + y * row_bytes;
    png_read_image(png, rows.data());
    for (png_uint_32 y = 0; y < h; ++y) {
      if (sixteen) bands.row(y, reinterpret_cast<const uint16_t*>(rows[y]));
      else bands.row(y, rows[y]);
    }
  } else {
    row.resize(row_bytes);
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, row.data(), nullptr);
      if (sixteen) bands.row(y, reinterpret_cast<const uint16_t*>(row.data()));
      else bands.row(y, row.data());
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return finish(bands, name, sixteen, colour);
}

struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};
void jpeg_on_error(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}
void jpeg_on_message(j_common_ptr, int) {}

std::expected<raster::RasterData, DataError> read_jpeg(std::span<const uint8_t> bytes, const std::string& name,
                                                       uint64_t budget) {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpeg_on_error;
  err.pub.emit_message = jpeg_on_message;
  Bands bands;
  std::vector<uint8_t> row;
  std::optional<DataError> failure;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(failure ? *failure : DataError::message(name + ": " + err.message));
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(DataError::message(name + ": CMYK pictures aren't supported"));
  }
  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const int channels = cinfo.output_components;
  const uint32_t w = cinfo.output_width, h = cinfo.output_height;
  auto f = factor_for(w, h, static_cast<uint64_t>(channels), budget);
  if (!f || uint64_t{w} * h * channels > 4 * budget) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(too_large(name));
  }
  if (auto s = bands.start(w, h, channels, *f); !s) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(s.error());
  }
  row.resize(size_t{w} * channels);
  while (cinfo.output_scanline < h) {
    uint32_t y = cinfo.output_scanline;
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&cinfo, &p, 1);
    bands.row(y, row.data());
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return finish(bands, name, false, channels == 1 ? 1 : 3);
}

}  // namespace

std::expected<raster::RasterData, DataError> read_picture(std::span<const uint8_t> bytes, const std::string& name,
                                                          uint64_t cell_budget) {
  const uint64_t budget = cell_budget ? cell_budget : raster::decode_budget();
  if (bytes.size() > 4 * budget) return std::unexpected(too_large(name));
  static const uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), png_sig, 8) == 0) return read_png(bytes, name, budget);
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return read_jpeg(bytes, name, budget);
  return std::unexpected(DataError::message(name + ": the picture's format isn't recognised"));
}

}  // namespace tolvane::data::picture
