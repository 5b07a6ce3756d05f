#include "data/formats/tiff/jpeg.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace tolvane::data::tiff {

namespace {

// A progressive stream may hold any number of scans, each a pass over the
// whole chunk; real encoders use about ten.
constexpr int kMaxScans = 500;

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

void on_progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number <= kMaxScans) return;
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::snprintf(err->message, sizeof err->message, "the chunk's stream has more than %d scans", kMaxScans);
  std::longjmp(err->jump, 1);
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> jpeg_decode(std::span<const uint8_t> tables,
                                                             std::span<const uint8_t> data, uint32_t width,
                                                             uint32_t rows, uint32_t stored_rows, int components,
                                                             bool ycbcr) {
  if (data.empty()) return std::unexpected(std::string("JPEG: an empty chunk"));
  const uint32_t most_rows = std::max(stored_rows, rows);
  std::vector<uint8_t> out(size_t{width} * rows * static_cast<size_t>(components), 0);
  std::vector<uint8_t> line(size_t{width} * static_cast<size_t>(components));
  const size_t row_bytes = line.size();
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  jpeg_progress_mgr progress{};
  progress.progress_monitor = on_progress;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  // Nothing with a destructor lives between setjmp and longjmp below.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(std::string("JPEG: ") + err.message);
  }
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &progress;
  // What a stream of the chunk's own size needs (a progressive stream keeps
  // every coefficient, two bytes a sample) with room for libjpeg's tables.
  cinfo.mem->max_memory_to_use = static_cast<long>(
      std::min<uint64_t>(uint64_t{width} * most_rows * static_cast<uint64_t>(components) * 4 + (16u << 20),
                         uint64_t{1} << 31));
  if (tables.size() > 4) {
    jpeg_mem_src(&cinfo, tables.data(), static_cast<unsigned long>(tables.size()));
    jpeg_read_header(&cinfo, FALSE);
  }
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.num_components != components) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(std::string("JPEG: the chunk's stream doesn't match the image"));
  }
  // The header's size is checked before anything is decoded: libjpeg sets
  // aside memory for the size a stream claims. A last strip may keep the full
  // strip height; its extra rows are dropped.
  if (cinfo.image_width != width || cinfo.image_height < rows || cinfo.image_height > most_rows) {
    char text[160];
    std::snprintf(text, sizeof text, "JPEG: the chunk's stream is %u x %u pixels where the chunk is %u x %u",
                  static_cast<unsigned>(cinfo.image_width), static_cast<unsigned>(cinfo.image_height),
                  static_cast<unsigned>(width), static_cast<unsigned>(rows));
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(std::string(text));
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
