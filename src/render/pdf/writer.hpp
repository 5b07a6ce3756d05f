// The PDF document writer: PDF 1.4 with a classic cross-reference table,
// assembled in memory from vector pages (recordings) and raster pages. It
// never touches the file system. Object numbers are handed out strictly
// upward; every reserved number ends as exactly one object in the file.
// Every number in the document goes through write_number, which never writes
// "-0" and writes non-finite values as 0.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "render/error.hpp"
#include "render/pixmap.hpp"
#include "render/recording.hpp"

namespace tolvane::render::pdf {

struct VectorPage {
  FinishedRecording recording;
  double width_mm = 210, height_mm = 297;
};

struct RasterPage {
  std::vector<std::uint8_t> pixels;  // one zlib stream of RGB bytes, rows from the top
  std::uint32_t width = 0, height = 0;
  double width_mm = 210, height_mm = 297;
};

using PdfPage = std::variant<VectorPage, RasterPage>;

class PdfWriter {
 public:
  PdfWriter();
  std::uint32_t reserve();
  void write_object(std::uint32_t number, std::string_view body);
  void write_stream(std::uint32_t number, std::string_view dict, std::string_view data, bool compressed);
  std::string& out() { return out_; }
  std::size_t table_length() const { return offsets_.size(); }
  std::optional<std::uint64_t> offset(std::uint32_t number) const;

 private:
  std::string out_;
  std::vector<std::optional<std::uint64_t>> offsets_;
};

std::vector<std::uint8_t> write_document(std::vector<PdfPage> pages, std::string_view title);

// A raster page from a canvas pixmap, compressed row by row. A compression
// failure is an error rather than a blank page.
std::expected<RasterPage, RenderError> deflate_pixels(const Pixmap& pixmap, double width_mm, double height_mm);

void write_number(std::string& out, float value, unsigned decimals);
void write_number_f64(std::string& out, double value, unsigned decimals);
std::string format_f32(float value);
std::string format_f64(double value);
// The document title as a PDF string: literal when ASCII, else UTF-16BE hex.
std::string title_string(std::string_view title);

}  // namespace tolvane::render::pdf
