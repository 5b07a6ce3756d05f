// One layout page as an SVG document in millimetres. Texts, rectangles,
// ellipses and lines become native SVG elements; every other element is drawn
// by the page drawing onto a recording canvas and written as vectors, or, when
// its recording is too large, embedded as a PNG picture. Each element is one
// named layer group that drawing programs show as a layer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "map/layout.hpp"
#include "render/canvas.hpp"
#include "render/pixmap.hpp"
#include "render/svg/items.hpp"

namespace tolvane::map {
struct Map;
}

namespace tolvane::render::svg {

// (element id, text): elements embedded as pictures, and the notes the page
// drawing reports for an element; the caller turns them into a notice.
using PictureList = std::vector<std::pair<std::uint32_t, std::string>>;

struct ElementPixels {
  bool exists = false;
  std::uint32_t width = 0, height = 0;  // a width of 0: not drawable as vectors
  double scale = 1;                     // pixels per millimetre
};

// What the export needs of the page drawing for the elements it does not
// write itself (map frames, legends, scale bars, pictures, tables, charts).
class PageDrawing {
 public:
  virtual ~PageDrawing() = default;
  // The element's size at the page's pixel scale (see page_pixel_scale).
  virtual ElementPixels element_pixel_size(const map::Layout& layout, std::uint32_t id, double dpi) const;
  // Draws one element alone onto a new recording canvas of its pixel size, in
  // pixels from the element's own top-left corner; notes go to `notes`.
  virtual std::expected<Canvas, std::string> draw_element(const map::Layout& layout, std::span<map::Map> maps,
                                                          std::uint32_t id, std::uint32_t width,
                                                          std::uint32_t height, double scale,
                                                          PictureList& notes) = 0;
  // The element alone as pixels at a resolution; none when it draws nothing.
  virtual std::expected<std::optional<Pixmap>, std::string> element_image(const map::Layout& layout,
                                                                          std::span<map::Map> maps,
                                                                          std::uint32_t id, double dpi) = 0;
  // The text with its dynamic fields ("{scale}", "{page}", ...) filled in.
  virtual std::string expand_fields(const std::string& text, const map::Layout& layout,
                                    std::span<map::Map> maps) const;
};

struct SvgExport {
  std::string document;
  PictureList pictures;
};

// Pixels per millimetre of a page drawn at dpi: at most 60,000,000 pixels in
// all and 12,000 a side.
double page_pixel_scale(double page_width_mm, double page_height_mm, double dpi);
// fmt3: three decimals, trailing zeros and point dropped, never "-0".
std::string fmt3(double x);

std::expected<void, std::string> write_document(std::string& body, const map::Layout& layout,
                                                std::span<map::Map> maps, double dpi, PageDrawing& drawing,
                                                SvgContext& ctx, PictureList& pictures);
std::expected<SvgExport, std::string> export_page(const map::Layout& layout, std::span<map::Map> maps, double dpi,
                                                  PageDrawing& drawing);

}  // namespace tolvane::render::svg
