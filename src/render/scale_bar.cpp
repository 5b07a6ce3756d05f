#include "render/scale_bar.hpp"

#include <cmath>

#include <fmt/format.h>

#include "render/text/label.hpp"

namespace tolvane::render {
namespace {

// Exact half to the even neighbour on the binary value, as printf does.
std::string decimals(double v, int n) { return fmt::format("{:.{}f}", v, n); }

bool finite_rect(const RectF& r) {
  return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom) &&
         r.right >= r.left && r.bottom >= r.top;
}

}  // namespace

std::string distance_text(double m) {
  if (!std::isfinite(m)) return "\u2014";
  const double mm = std::round(1000 * m), cm = std::round(100 * m);
  if (m != 0) {
    if (mm == 0) {
      const double t = std::round(10000 * m) / 10;
      if (t != 0) return decimals(t, 1) + " mm";
      return m > 0 ? "< 0.1 mm" : "> -0.1 mm";
    }
    if (std::fabs(mm) < 10) return decimals(mm, 0) + " mm";
    if (std::fabs(cm) < 100) return decimals(cm, 0) + " cm";
  }
  if (std::round(std::fabs(m)) < 1000) return decimals(m, 0) + " m";
  if (std::round(std::fabs(m) / 100) < 1000) return decimals(m / 1000, 1) + " km";
  return decimals(m / 1000, 0) + " km";
}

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
