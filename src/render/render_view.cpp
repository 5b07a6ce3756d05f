#include "render/render_view.hpp"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <numbers>
#include <thread>

#include <fmt/format.h>

#include "map/map.hpp"
#include "tiles/cache/tile_cache.hpp"
#include "render/base64.hpp"
#include "render/map/label_output.hpp"
#include "render/pdf/writer.hpp"
#include "render/png.hpp"
#include "render/scale_bar.hpp"
#include "render/svg/items.hpp"
#include "render/text/label.hpp"
#include "render/text/layout.hpp"
#include "render/text/measure.hpp"

namespace tolvane::render {
namespace {

constexpr double kMmPerPixel = 25.4 / 96.0;

// Where render_map_picture hands the frame's tile messages to its caller.
thread_local std::vector<std::string>* g_messages = nullptr;

// A vector page is the view's size on paper at any resolution. The raster cap
// bounds only the canvas the drawing is recorded on: a view too large for it
// is drawn at a smaller pixel ratio (a turned view's upright canvas counted
// too), and the page maps the drawing back to the view's size.
struct VectorSheet {
  RenderView view;                       // the view as drawn
  double width_mm = 0, height_mm = 0;    // the page
  double drawing_width = 0, drawing_height = 0;  // the page in the drawing's device pixels
};

VectorSheet vector_sheet(const RenderView& v) {
  VectorSheet sheet{v, v.width * kMmPerPixel, v.height * kMmPerPixel, 0, 0};
  double w = v.width, h = v.height;
  const RenderView n = normalise_view(v);
  if (n.bearing != 0) {
    const double b = n.bearing * std::numbers::pi / 180;
    const double c = std::fabs(std::cos(b)), s = std::fabs(std::sin(b));
    w = std::max(w, std::ceil(v.width * c + v.height * s) + 2);
    h = std::max(h, std::ceil(v.height * c + v.width * s) + 2);
  }
  const double largest = std::max(w, h) * v.pixel_ratio;
  if (largest > kMaxCanvasSide) sheet.view.pixel_ratio = v.pixel_ratio * (kMaxCanvasSide / largest);
  sheet.drawing_width = v.width * sheet.view.pixel_ratio;
  sheet.drawing_height = v.height * sheet.view.pixel_ratio;
  return sheet;
}

// The page is measured in millimetres, the same size as the PDF of the view;
// the drawing keeps its device pixels as user units through the viewBox.
std::string svg_document(const VectorSheet& sheet, std::string_view body, const svg::SvgContext& ctx) {
  std::string out = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" width=\"{}mm\" height=\"{}mm\" "
      "viewBox=\"0 0 {} {}\">\n",
      svg::fmt_num(sheet.width_mm, 3), svg::fmt_num(sheet.height_mm, 3), svg::fmt_num(sheet.drawing_width, 3),
      svg::fmt_num(sheet.drawing_height, 3));
  if (!ctx.defs.empty()) out += "<defs>" + ctx.defs + "</defs>\n";
  out += body;
  out += "</svg>\n";
  return out;
}

}  // namespace

namespace {

// Raster layers whose file is still being downloaded on the fetcher threads.
bool raster_downloads_pending(const map::Map& map) {
  for (const auto& l : map.layers)
    if (l.raster && l.raster->pending_read) return true;
  return false;
}

}  // namespace

std::expected<RenderedFrame, std::string> render_map_settled(map::Map& map, const RenderView& view,
                                                             bool keep_recording) {
  using namespace std::chrono;
  uint64_t g = tiles::TileCache::generation();
  auto frame = render_map(map, view, true, false, keep_recording);
  if (!frame) return frame;
  const auto started = steady_clock::now();
  int idle = 0;
  while ((frame->tiles_pending || raster_downloads_pending(map)) && idle < 6) {
    auto elapsed = steady_clock::now() - started;
    if (elapsed >= seconds(60)) break;
    auto limit = std::min<steady_clock::duration>(seconds(60) - elapsed, seconds(30));
    // Archives being opened count no fetch; give them a moment before drawing again.
    if (tiles::TileCache::pending_count() == 0) std::this_thread::sleep_for(milliseconds(25));
    tiles::TileCache::wait_for_fetches(g, duration_cast<milliseconds>(limit));
    uint64_t now = tiles::TileCache::generation();
    auto next = render_map(map, view, true, false, keep_recording);
    if (!next) return next;
    frame = std::move(next);
    if (now == g) ++idle;
    g = now;
  }
  return frame;
}

std::expected<RenderedFrame, std::string> render_view(map::Map& map, const RenderView& view,
                                                      bool keep_recording) {
  auto frame = render_map_settled(map, view, keep_recording);
  if (!frame) return frame;
  const float ratio = static_cast<float>(view.pixel_ratio);
  // A label missing characters is still drawn, and the frame says which.
  text::MissingCharacterLog missing;
  for (const auto* list : {&frame->labels.placed, &frame->labels.unplaced})
    for (const LabelItem& it : *list) draw_placed_label(frame->canvas, it, ratio);
  for (std::string& n : missing.notices("Label", "labels")) frame->tile_messages.push_back(std::move(n));
  double metres_per_pixel = view.resolution * map.ground_scale_at(view.center_x, view.center_y);
  draw_scale_bar(frame->canvas, ratio, metres_per_pixel);
  draw_attribution(frame->canvas, frame->attributions, ratio);
  if (g_messages) *g_messages = frame->tile_messages;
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
  return render_map_picture(map, view, PictureFormat::Png, nullptr);
}

std::expected<std::vector<uint8_t>, std::string> render_map_picture(map::Map& map, const RenderView& view,
                                                                    PictureFormat format,
                                                                    std::vector<std::string>* messages) {
  struct Slot {
    std::vector<std::string>* before = g_messages;
    ~Slot() { g_messages = before; }
  } slot;
  g_messages = messages;
  if (format == PictureFormat::Png) {
    auto frame = render_view(map, view, false);
    if (!frame) return std::unexpected(frame.error());
    auto png = png::encode_pixmap(frame->canvas.pixmap());
    if (!png) return std::unexpected(png.error().message);
    return std::move(*png);
  }

  const VectorSheet sheet = vector_sheet(view);
  auto frame = render_view(map, sheet.view, true);
  if (!frame) return std::unexpected(frame.error());
  Canvas& canvas = frame->canvas;
  if (!canvas.has_recording() || canvas.overflowed()) {
    if (format == PictureFormat::Svg) {
      // A frame kept only as pixels (a globe, view effects, or too many shapes)
      // is embedded as one picture rather than refused.
      auto png = png::encode_pixmap(canvas.pixmap());
      if (!png) return std::unexpected(png.error().message);
      std::string body = fmt::format(
          "<image x=\"0\" y=\"0\" width=\"{}\" height=\"{}\" preserveAspectRatio=\"none\" "
          "xlink:href=\"data:image/png;base64,{}\"/>\n",
          svg::fmt_num(sheet.drawing_width, 3), svg::fmt_num(sheet.drawing_height, 3), base64_encode(*png));
      std::string doc = svg_document(sheet, body, svg::SvgContext{});
      return std::vector<uint8_t>(doc.begin(), doc.end());
    }
    // A recording too large to keep becomes one picture page rather than a partial drawing.
    auto page = pdf::deflate_pixels(canvas.pixmap(), sheet.width_mm, sheet.height_mm);
    if (!page) return std::unexpected(page.error().message);
    std::vector<pdf::PdfPage> pages;
    pages.emplace_back(std::move(*page));
    return pdf::write_document(std::move(pages), "Map");
  }

  auto recording = std::move(canvas).into_recording();
  if (!recording) return std::unexpected(std::string("the map's drawing was not recorded"));
  FinishedRecording finished = std::move(*recording).finish();
  // The page maps the view itself, not the canvas rounded to whole pixels, so
  // that one scale holds across and down.
  finished.width = static_cast<float>(sheet.drawing_width);
  finished.height = static_cast<float>(sheet.drawing_height);
  if (format == PictureFormat::Pdf) {
    std::vector<pdf::PdfPage> pages;
    pages.emplace_back(pdf::VectorPage{std::move(finished), sheet.width_mm, sheet.height_mm});
    return pdf::write_document(std::move(pages), "Map");
  }
  std::string body;
  svg::SvgContext ctx;
  if (auto r = svg::write_items(body, ctx, finished.items); !r) return std::unexpected(r.error().message);
  std::string doc = svg_document(sheet, body, ctx);
  return std::vector<uint8_t>(doc.begin(), doc.end());
}

}  // namespace tolvane::render
