#include "render/svg/document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <variant>

#include "render/base64.hpp"
#include "render/png.hpp"

namespace tolvane::render::svg {

namespace {

constexpr double kPxPerMm = 3.7795275590551185;  // 96 dots per inch
constexpr double kPtToPx = double(1.33f);
constexpr std::uint64_t kMaxRecordedTotal = 268'435'456;
constexpr double kPicturePixels = 120'000'000;
constexpr std::size_t kMaxTextLines = 200;

std::string colour(std::string_view name, const map::Rgba& c) {
  std::string s = fmt::format(" {}=\"#{:02x}{:02x}{:02x}\"", name, c.r, c.g, c.b);
  if (c.a < 255) s += fmt::format(" {}-opacity=\"{}\"", name, fmt3(c.a / 255.0));
  return s;
}

std::string stroke(const map::Rgba& c, double width_px) {
  if (width_px > 0) return colour("stroke", c) + fmt::format(" stroke-width=\"{}\"", fmt3(width_px / kPxPerMm));
  return " stroke=\"none\"";
}

// Lines as a text editor shows them: a final line break opens no new line,
// and a carriage return before a line feed belongs to the break.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < kMaxTextLines) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string font_family(const map::TextElement& t) {
  const char* generic = t.font == 1 ? "serif" : "sans-serif";
  if (!t.font_name) return generic;
  std::string name;
  for (char c : *t.font_name) {
    if (c == '\\' || c == '\'') name += '\\';
    name += c;
  }
  return xml_escape(fmt::format("'{}', {}", name, generic));
}

void write_text(std::string& body, const map::Element& e, const map::TextElement& t, const std::string& expanded) {
  const double f = std::clamp(t.size, 2.0, 400.0) * kPtToPx / kPxPerMm;
  const char* anchor = "start";
  double x = e.x;
  if (t.align == 1) anchor = "middle", x = e.x + e.w / 2;
  if (t.align == 2) anchor = "end", x = e.x + e.w;
  std::vector<std::string_view> lines;
  for (std::string_view line : text_lines(expanded)) {
    if (e.y + (0.6 + 1.25 * double(lines.size())) * f > e.y + e.h + f) break;
    lines.push_back(line);
  }
  body += fmt::format(
      "<text x=\"{}\" y=\"{}\" font-family=\"{}\" font-size=\"{}\" font-weight=\"{}\" font-style=\"{}\" "
      "text-anchor=\"{}\" letter-spacing=\"{}\"{} xml:space=\"preserve\">",
      fmt3(x), fmt3(e.y + 0.6 * f), font_family(t), fmt3(f), t.bold ? "bold" : "normal",
      t.italic ? "italic" : "normal", anchor, fmt3(t.letter_spacing * kPtToPx / kPxPerMm), colour("fill", t.color));
  if (lines.size() == 1) {
    body += xml_escape(lines[0]);
  } else {
    for (std::size_t i = 0; i < lines.size(); ++i)
      body += fmt::format("<tspan x=\"{}\" y=\"{}\">{}</tspan>", fmt3(x), fmt3(e.y + (0.6 + 1.25 * double(i)) * f),
                          xml_escape(lines[i]));
  }
  body += "</text>\n";
}

double corner_radius(double r, double w, double h) {
  const double hi = std::min(w, h) / 2;
  if (!(hi >= 0) || !(r > 0)) return 0;
  return std::min(r, hi);
}

struct Pt {
  double x, y;
};

void write_line(std::string& body, const map::Element& e, const map::LineElement& l, double scale) {
  Pt a{e.x, e.y + e.h / 2}, b{e.x + e.w, e.y + e.h / 2};
  if (l.dir == 1) a = {e.x + e.w / 2, e.y}, b = {e.x + e.w / 2, e.y + e.h};
  if (l.dir == 2) a = {e.x, e.y}, b = {e.x + e.w, e.y + e.h};
  if (l.dir == 3) a = {e.x, e.y + e.h}, b = {e.x + e.w, e.y};
  const bool head_end = l.head == 1 || l.head == 3, head_start = l.head == 2 || l.head == 3;
  const int heads = int(head_end) + int(head_start);
  const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
  Pt u{1, 1};
  double arrow = 0;
  if (len > 0) {
    u = {dx / len, dy / len};
    if (heads > 0) arrow = std::min((l.width * 2.5 + 6) / kPxPerMm, 0.4 * len / heads);
  }
  const double width_mm = std::max(l.width / kPxPerMm, 0.5 / scale);
  Pt s = a, t = b;
  if (head_start) s = {a.x + u.x * 0.8 * arrow, a.y + u.y * 0.8 * arrow};
  if (head_end) t = {b.x - u.x * 0.8 * arrow, b.y - u.y * 0.8 * arrow};
  body += fmt::format("<path d=\"M{} {}L{} {}\" fill=\"none\"{} stroke-width=\"{}\"/>\n", fmt3(s.x), fmt3(s.y),
                      fmt3(t.x), fmt3(t.y), colour("stroke", l.color), fmt3(width_mm));
  auto head = [&](Pt tip, Pt dir) {
    const Pt base{tip.x - arrow * dir.x, tip.y - arrow * dir.y};
    const double half = std::max(0.45 * arrow, width_mm);
    const Pt n{-dir.y * half, dir.x * half};
    body += fmt::format("<path d=\"M{} {}L{} {}L{} {}Z\"{}/>\n", fmt3(tip.x), fmt3(tip.y), fmt3(base.x + n.x),
                        fmt3(base.y + n.y), fmt3(base.x - n.x), fmt3(base.y - n.y), colour("fill", l.color));
  };
  if (head_start) head(a, {-u.x, -u.y});
  if (head_end) head(b, u);
}

std::string placeholder(std::uint32_t id) { return fmt::format("{}picture-{}{}", '\0', id, '\0'); }

std::string fmt6(double x) { return fmt_num(x, 6); }

double clipped_area(const map::Layout& layout, const map::Element& e) {
  const double w = std::min(e.x + e.w, layout.width) - std::max(e.x, 0.0);
  const double h = std::min(e.y + e.h, layout.height) - std::max(e.y, 0.0);
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

std::string fmt3(double x) { return fmt_num(x, 3); }

double page_pixel_scale(double w, double h, double dpi) {
  const double r = std::isfinite(dpi) ? dpi / 96 : 1;
  const double s0 = std::clamp(r, 0.25, 8.0) * kPxPerMm;
  const double s1 = std::sqrt(60'000'000 / std::max(w * h, 1.0));
  double s = std::isnan(s1) ? s0 : std::min(s0, s1);
  s = std::min({s, std::clamp(w * s, 1.0, 12000.0) / w, std::clamp(h * s, 1.0, 12000.0) / h});
  return s;
}

ElementPixels PageDrawing::element_pixel_size(const map::Layout& layout, std::uint32_t id, double dpi) const {
  const auto it = std::find_if(layout.elements.begin(), layout.elements.end(),
                               [&](const map::Element& e) { return e.id == id; });
  if (it == layout.elements.end()) return {};
  const double s = page_pixel_scale(layout.width, layout.height, dpi);
  auto px = [&](double mm) -> std::uint32_t {
    const double v = std::round(mm * s);
    if (!(v >= 1)) return 0;
    return v >= 12000 ? 12000 : std::uint32_t(v);
  };
  const std::uint32_t w = px(it->w), h = px(it->h);
  return {true, h == 0 ? 0 : w, h, s};
}

std::string PageDrawing::expand_fields(const std::string& text, const map::Layout&, std::span<map::Map>) const {
  return text;
}

std::expected<void, std::string> write_document(std::string& body, const map::Layout& layout,
                                                std::span<map::Map> maps, double dpi, PageDrawing& drawing,
                                                SvgContext& ctx, PictureList& pictures) {
  const double s = page_pixel_scale(layout.width, layout.height, dpi);
  std::uint64_t recorded = 0;
  std::vector<const map::Element*> as_pictures;
  for (const map::Element& e : layout.elements) {
    if (!e.visible) continue;
    body += fmt::format("<g id=\"element-{}\" inkscape:label=\"{}\" inkscape:groupmode=\"layer\">\n", e.id,
                        xml_escape(e.name));
    if (const auto* t = std::get_if<map::TextElement>(&e.kind)) {
      write_text(body, e, *t, drawing.expand_fields(t->text, layout, maps));
    } else if (const auto* r = std::get_if<map::Rectangle>(&e.kind)) {
      body += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"{}\"{}{}/>\n", fmt3(e.x),
                          fmt3(e.y), fmt3(e.w), fmt3(e.h), fmt3(corner_radius(r->radius, e.w, e.h)),
                          colour("fill", r->fill), stroke(r->outline, r->width));
    } else if (const auto* el = std::get_if<map::Ellipse>(&e.kind)) {
      body += fmt::format("<ellipse cx=\"{}\" cy=\"{}\" rx=\"{}\" ry=\"{}\"{}{}/>\n", fmt3(e.x + e.w / 2),
                          fmt3(e.y + e.h / 2), fmt3(e.w / 2), fmt3(e.h / 2), colour("fill", el->fill),
                          stroke(el->outline, el->width));
    } else if (const auto* l = std::get_if<map::LineElement>(&e.kind)) {
      write_line(body, e, *l, s);
    } else {
      const ElementPixels px = drawing.element_pixel_size(layout, e.id, dpi);
      bool picture = px.width == 0;
      std::optional<FinishedRecording> finished;
      std::uint64_t estimate = 0;
      PictureList notes;
      if (!picture) {
        auto canvas = drawing.draw_element(layout, maps, e.id, px.width, px.height, px.scale, notes);
        if (!canvas) return std::unexpected(canvas.error());
        std::optional<Recording> rec = std::move(*canvas).into_recording();
        if (!rec) return std::unexpected(fmt::format("the element {} was not drawn as vectors", e.id));
        estimate = rec->byte_estimate();
        const std::uint64_t total =
            recorded > std::numeric_limits<std::uint64_t>::max() - estimate ? std::numeric_limits<std::uint64_t>::max()
                                                                            : recorded + estimate;
        if (rec->overflowed() || total > kMaxRecordedTotal) {
          picture = true;
          pictures.emplace_back(e.id, e.name);
        } else {
          finished = std::move(*rec).finish();
        }
      }
      if (picture) {
        body += placeholder(e.id);
        as_pictures.push_back(&e);
      } else {
        pictures.insert(pictures.end(), notes.begin(), notes.end());
        body += fmt::format("<g transform=\"translate({} {}) scale({})\">\n", fmt3(e.x), fmt3(e.y), fmt6(1 / px.scale));
        if (auto w = write_items(body, ctx, finished->items); !w) return std::unexpected(w.error().message);
        body += "</g>\n";
        recorded += estimate;
      }
    }
    body += "</g>\n";
  }
  if (as_pictures.empty()) return {};

  // All pictures of the page share one budget of pixels.
  double area = 0;
  for (const map::Element* e : as_pictures) area += clipped_area(layout, *e);
  const double k = std::sqrt(kPicturePixels / (area * s * s));
  const double picture_dpi = k < 1 ? s * k / kPxPerMm * 96 : dpi;
  for (const map::Element* e : as_pictures) {
    const std::string mark = placeholder(e->id);
    const std::size_t at = body.find(mark);
    auto image = drawing.element_image(layout, maps, e->id, picture_dpi);
    if (!image) return std::unexpected(image.error());
    std::string element;
    if (*image) {
      auto png = png::encode_pixmap(**image);
      if (!png) return std::unexpected(png.error().message);
      element = fmt::format(
          "<image x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" preserveAspectRatio=\"none\" "
          "xlink:href=\"data:image/png;base64,{}\"/>\n",
          fmt3(e->x), fmt3(e->y), fmt3(e->w), fmt3(e->h), base64_encode(*png));
    }
    if (at != std::string::npos) body.replace(at, mark.size(), element);
  }
  return {};
}

std::expected<SvgExport, std::string> export_page(const map::Layout& layout, std::span<map::Map> maps, double dpi,
                                                  PageDrawing& drawing) {
  std::string body;
  SvgContext ctx;
  SvgExport out;
  if (auto r = write_document(body, layout, maps, dpi, drawing, ctx, out.pictures); !r)
    return std::unexpected(r.error());
  out.document = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\" "
      "width=\"{0}mm\" height=\"{1}mm\" viewBox=\"0 0 {0} {1}\">\n",
      fmt3(layout.width), fmt3(layout.height));
  if (!ctx.defs.empty()) out.document += fmt::format("<defs>\n{}</defs>\n", ctx.defs);
  out.document += fmt::format("<rect width=\"{}\" height=\"{}\" fill=\"#ffffff\"/>\n", fmt3(layout.width),
                              fmt3(layout.height));
  out.document += body;
  out.document += "</svg>\n";
  return out;
}

}  // namespace tolvane::render::svg
