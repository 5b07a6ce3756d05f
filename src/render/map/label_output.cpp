#include "render/map/label_output.hpp"

#include <algorithm>
#include <cmath>

#include "render/text/label.hpp"
#include "render/text/measure.hpp"

namespace tolvane::render {

void draw_label_icon(Canvas& canvas, const LabelIcon& icon, float r) {
  if (!icon.image || icon.image->width == 0 || icon.image->height == 0) return;
  const PremulImage& img = *icon.image;
  float sx = r * icon.width / static_cast<float>(img.width), sy = r * icon.height / static_cast<float>(img.height);
  float px = icon.cx * r, py = icon.cy * r;
  if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(px) || !std::isfinite(py)) return;
  float a = icon.angle && std::isfinite(*icon.angle) ? *icon.angle : 0.0f;
  float c = std::cos(a), s = std::sin(a);
  // translate(-w/2, -h/2), then scale, then rotate, then translate to the point.
  float tx0 = -static_cast<float>(img.width) / 2 * sx, ty0 = -static_cast<float>(img.height) / 2 * sy;
  Affine t{c * sx, s * sx, -s * sy, c * sy, c * tx0 - s * ty0 + px, s * tx0 + c * ty0 + py};
  float opacity = std::isfinite(icon.opacity) ? std::clamp(icon.opacity, 0.0f, 1.0f) : 1.0f;
  auto pm = Pixmap::create(img.width, img.height);
  if (!pm || img.pixels.size() < pm->data().size()) return;
  std::copy_n(img.pixels.data(), pm->data().size(), pm->data().data());
  canvas.draw_pixmap(0, 0, *pm, PixmapPaint{opacity, RasterBlend::SourceOver, FilterQuality::Bilinear}, t);
}

text::TextItem to_text_item(const LabelItem& item) {
  text::TextItem t;
  t.text = item.text;
  t.x = item.x;
  t.y = item.y;
  t.size = item.size;
  t.anchor_x = item.justify;
  t.color = {item.color.r, item.color.g, item.color.b, item.color.a};
  t.letter_spacing = item.letter_spacing;
  t.bold = item.bold;
  t.italic = item.italic;
  if (item.font) t.family = static_cast<uint16_t>(*item.font);
  t.line_align = item.alignment;
  if (item.halo_on) t.halo_color = text::Rgba{item.halo_color.r, item.halo_color.g, item.halo_color.b, item.halo_color.a};
  t.halo_width = item.halo_width;
  t.selected = item.selected;
  t.angle = item.angle;
  if (item.background) {
    const LabelBackground& b = *item.background;
    text::LabelBackground tb;
    if (b.fill.a) tb.fill = text::Rgba{b.fill.r, b.fill.g, b.fill.b, b.fill.a};
    if (b.stroke.a) tb.stroke = text::Rgba{b.stroke.r, b.stroke.g, b.stroke.b, b.stroke.a};
    tb.stroke_width = b.stroke_width;
    tb.padding_across = b.padding_x;
    tb.padding_up = tb.padding_down = b.padding_y;
    tb.radius = b.radius;
    t.background = tb;
  }
  return t;
}

namespace {

constexpr float kLargestDrawnSize = 4000;

}  // namespace

void draw_placed_label(Canvas& canvas, const LabelItem& it, float ratio) {
  if (it.icon) draw_label_icon(canvas, *it.icon, ratio);
  // Letters larger than any page are never drawn: outlines that size would take the rasteriser ages.
  if (it.text.empty() || !(it.size > 0 && it.size <= kLargestDrawnSize) || !(ratio > 0 && ratio <= 64)) return;
  text::TextItem t = to_text_item(it);
  // A turned label is drawn turned about its block's centre by the text drawing.
  if (it.glyphs.empty()) {
    text::draw_text(canvas, t, ratio);
    return;
  }
  t.background.reset();
  t.anchor_x = 0;
  for (const auto& g : it.glyphs) {
    text::TextItem gt = t;
    gt.text = g.text;
    gt.x = it.x + g.dx;
    gt.y = it.y + g.dy;
    gt.angle = g.angle;
    text::draw_text(canvas, gt, ratio);
  }
}

}  // namespace tolvane::render
