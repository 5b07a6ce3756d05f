#include "data/formats/tiff/jpeg.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace tolvane::data::tiff {

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr, int) {}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> jpeg_decode(std::span<const uint8_t> tables,
                                                             std::span<const uint8_t> data, uint32_t width,
                                                             uint32_t rows, int components, bool ycbcr) {
  std::vector<uint8_t> out(size_t{width} * rows * static_cast<size_t>(components), 0);
  std::vector<uint8_t> line(size_t{width} * static_cast<size_t>(components));
  const size_t row_bytes = line.size();
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  // Nothing with a destructor lives between setjmp and longjmp below.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(std::string("JPEG: ") + err.message);
  }
  jpeg_create_decompress(&cinfo);
  if (tables.size() > 4) {
    jpeg_mem_src(&cinfo, tables.data(), static_cast<unsigned long>(tables.size()));
    jpeg_read_header(&cinfo, FALSE);
  }
  if (data.empty()) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(std::string("JPEG: an empty chunk"));
  }
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.num_components != components) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(std::string("JPEG: the chunk's stream doesn't match the image"));
  }
  if (components == 3) {
    cinfo.jpeg_color_space = ycbcr ? JCS_YCbCr : JCS_RGB;
    cinfo.out_color_space = JCS_RGB;
  }
  jpeg_start_decompress(&cinfo);
  if (size_t{cinfo.output_width} * static_cast<size_t>(cinfo.output_components) > row_bytes) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(std::string("JPEG: the chunk's stream is wider than the chunk"));
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = line.data();
    uint32_t y = cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (y < rows) std::memcpy(out.data() + y * row_bytes, line.data(), row_bytes);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

}  // namespace tolvane::data::tiff
