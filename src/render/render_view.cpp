#include "render/render_view.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "map/map.hpp"
#include "render/map/label_output.hpp"
#include "render/pdf/writer.hpp"
#include "render/png.hpp"
#include "render/scale_bar.hpp"
#include "render/svg/items.hpp"
#include "render/text/label.hpp"
#include "render/text/measure.hpp"

namespace tolvane::render {
namespace {

constexpr double kMmPerPixel = 25.4 / 96.0;

std::string svg_document(const FinishedRecording& rec, std::string_view body, const svg::SvgContext& ctx) {
  std::string w = svg::fmt_num(rec.width, 3), h = svg::fmt_num(rec.height, 3);
  std::string out = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" width=\"{}\" height=\"{}\" "
      "viewBox=\"0 0 {} {}\">\n",
      w, h, w, h);
  if (!ctx.defs.empty()) out += "<defs>" + ctx.defs + "</defs>\n";
  out += body;
  out += "</svg>\n";
  return out;
}

}  // namespace

std::expected<RenderedFrame, std::string> render_map_settled(map::Map& map, const RenderView& view,
                                                             bool keep_recording) {
  // Web tiles are not fetched in this build, so a frame never waits for any.
  return render_map(map, view, true, false, keep_recording);
}

std::expected<RenderedFrame, std::string> render_view(map::Map& map, const RenderView& view,
                                                      bool keep_recording) {
  auto frame = render_map_settled(map, view, keep_recording);
  if (!frame) return frame;
  const float ratio = static_cast<float>(view.pixel_ratio);
  for (const auto* list : {&frame->labels.placed, &frame->labels.unplaced})
    for (const LabelItem& it : *list) draw_placed_label(frame->canvas, it, ratio);
  double metres_per_pixel = view.resolution * map.ground_scale_at(view.center_x, view.center_y);
  draw_scale_bar(frame->canvas, ratio, metres_per_pixel);
  draw_attribution(frame->canvas, {}, ratio);
  return frame;
}

void draw_attribution(Canvas& canvas, const std::vector<std::string>& texts, float s) {
  if (texts.empty()) return;
  std::string line;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) line += " | ";
    line += texts[i];
  }
  float w = text::measure_cached(line, 9, false);
  double wl = canvas.width() / static_cast<double>(s), hl = canvas.height() / static_cast<double>(s);
  double span = std::isnan(wl) ? w : std::min<double>(w, wl);
  text::TextItem t;
  t.text = line;
  t.size = 9;
  t.color = {51, 51, 51, 255};
  t.halo_color = text::Rgba{255, 255, 255, 255};
  t.x = static_cast<float>(wl - 4 - span / 2);
  t.y = static_cast<float>(hl - 8.1);
  text::draw_text(canvas, t, s);
}

PictureFormat picture_format_for(std::string_view path) {
  auto ends = [&](std::string_view ext) {
    if (path.size() < ext.size()) return false;
    auto tail = path.substr(path.size() - ext.size());
    for (size_t i = 0; i < ext.size(); ++i) {
      char c = tail[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != ext[i]) return false;
    }
    return true;
  };
  if (ends(".pdf")) return PictureFormat::Pdf;
  if (ends(".svg")) return PictureFormat::Svg;
  return PictureFormat::Png;
}

std::expected<std::vector<uint8_t>, std::string> render_map_png(map::Map& map, const RenderView& view) {
  return render_map_picture(map, view, PictureFormat::Png);
}

std::expected<std::vector<uint8_t>, std::string> render_map_picture(map::Map& map, const RenderView& view,
                                                                    PictureFormat format) {
  const bool vector = format != PictureFormat::Png;
  auto frame = render_view(map, view, vector);
  if (!frame) return std::unexpected(frame.error());
  Canvas& canvas = frame->canvas;
  const double width_mm = canvas.width() / std::max(view.pixel_ratio, 1e-9) * kMmPerPixel;
  const double height_mm = canvas.height() / std::max(view.pixel_ratio, 1e-9) * kMmPerPixel;

  if (format == PictureFormat::Png || (vector && (!canvas.has_recording() || canvas.overflowed()))) {
    if (format == PictureFormat::Pdf) {
      // A recording too large to keep becomes one picture page rather than a partial drawing.
      auto page = pdf::deflate_pixels(canvas.pixmap(), width_mm, height_mm);
      if (!page) return std::unexpected(page.error().message);
      std::vector<pdf::PdfPage> pages;
      pages.emplace_back(std::move(*page));
      return pdf::write_document(std::move(pages), "Map");
    }
    if (format == PictureFormat::Svg)
      return std::unexpected(std::string("the map has too many shapes for an SVG document"));
    auto png = png::encode_pixmap(canvas.pixmap());
    if (!png) return std::unexpected(png.error().message);
    return std::move(*png);
  }

  auto recording = std::move(canvas).into_recording();
  if (!recording) return std::unexpected(std::string("the map's drawing was not recorded"));
  FinishedRecording finished = std::move(*recording).finish();
  if (format == PictureFormat::Pdf) {
    std::vector<pdf::PdfPage> pages;
    pages.emplace_back(pdf::VectorPage{std::move(finished), width_mm, height_mm});
    return pdf::write_document(std::move(pages), "Map");
  }
  std::string body;
  svg::SvgContext ctx;
  if (auto r = svg::write_items(body, ctx, finished.items); !r) return std::unexpected(r.error().message);
  std::string doc = svg_document(finished, body, ctx);
  return std::vector<uint8_t>(doc.begin(), doc.end());
}

}  // namespace tolvane::render
