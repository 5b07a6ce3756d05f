#include "render/scale_bar.hpp"

#include <cmath>

#include "geom/distance_text.hpp"
#include "render/text/label.hpp"

namespace tolvane::render {
namespace {

bool finite_rect(const RectF& r) {
  return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom) &&
         r.right >= r.left && r.bottom >= r.top;
}

}  // namespace

std::string distance_text(double m) { return geom::format_distance(m); }

double scale_bar_round_length(double target) {
  const double m = std::pow(10.0, std::floor(std::log10(target)));
  const double ratio = target / m;
  return ratio >= 5 ? 5 * m : ratio >= 2 ? 2 * m : m;
}

void draw_scale_bar(Canvas& canvas, float f, double metres_per_pixel) {
  const double target = 120 * metres_per_pixel;
  if (!(target > 0) || !std::isfinite(target)) return;
  const double round_length = scale_bar_round_length(target);
  const double b = round_length / metres_per_pixel;
  const float o = float(b * f);
  const float H = float(canvas.height());
  const float g = H - 22 * f;

  const RectF box{10 * f, H - 40 * f, 22 * f + o, H - 10 * f};
  if (finite_rect(box)) canvas.fill_rect(box, Paint{SolidShader{ColorF::from_rgba8(255, 255, 255, 210)}}, {});
  const ColorF dark = ColorF::from_rgba8(40, 40, 40, 255), light = ColorF::from_rgba8(250, 250, 250, 255);
  for (int i = 0; i < 4; ++i) {
    const RectF seg{16 * f + float(i) * o / 4, g, 16 * f + float(i + 1) * o / 4, g + 5 * f};
    if (finite_rect(seg)) canvas.fill_rect(seg, Paint{SolidShader{i % 2 == 0 ? dark : light}}, {});
  }
  text::TextItem label;
  label.text = distance_text(round_length);
  label.size = 8;
  label.color = {30, 30, 30, 255};
  label.x = float(16 + b / 2);
  label.y = g / f - 8;
  text::draw_text(canvas, label, f);
}

}  // namespace tolvane::render
