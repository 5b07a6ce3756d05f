#include "render/drawing_lists.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "render/text/decimal_marks.hpp"
#include "render/text/measure.hpp"

namespace tolvane::render {

std::vector<ImageDrawItem> tile_image_items(const std::vector<PlacedTileImage>& placed, double origin_x,
                                            double origin_y) {
  std::vector<ImageDrawItem> out;
  out.reserve(placed.size());
  for (const PlacedTileImage& p : placed) {
    double w = 1e-9, h = 1e-9;
    if (p.min_x <= p.max_x && p.min_y <= p.max_y) {
      w = std::max(p.max_x - p.min_x, 1e-9);
      h = std::max(p.max_y - p.min_y, 1e-9);
    }
    ImageDrawItem it;
    it.image = p.image;
    it.x0 = float(p.x0 - origin_x);
    it.y0 = float(p.y0 - origin_y);
    it.x1 = float(p.x1 - origin_x);
    it.y1 = float(p.y1 - origin_y);
    it.u0 = float((p.x0 - p.min_x) / w);
    it.v0 = float((p.max_y - p.y1) / h);
    it.u1 = float((p.x1 - p.min_x) / w);
    it.v1 = float((p.max_y - p.y0) / h);
    it.value = p.value;
    out.push_back(std::move(it));
  }
  return out;
}

void outlines_to_web_mercator(std::vector<data::Ring>& rings) {
  constexpr double kR = 6378137.0, kDeg = std::numbers::pi / 180, kMaxLat = 85.05112878;
  for (data::Ring& ring : rings)
    for (data::Point& p : ring) {
      const double phi = std::clamp(p.y, -kMaxLat, kMaxLat);
      p.x = p.x * kDeg * kR;
      p.y = std::log(std::tan(phi * kDeg * 0.5 + std::numbers::pi / 4)) * kR;
    }
}

}  // namespace tolvane::render

namespace tolvane::render::layout {

std::vector<PlacedColourBarStop> colour_bar_positions(const std::vector<ColourBarStop>& stops, double minimum,
                                                      double range) {
  std::vector<PlacedColourBarStop> out;
  out.reserve(stops.size());
  for (const ColourBarStop& s : stops)
    out.push_back({range > 0 ? float((s.value - minimum) / range) : 0.5f, s.colour});
  return out;
}

std::vector<std::pair<std::size_t, std::string>> format_number_labels(
    std::vector<std::pair<std::size_t, std::string>> labels, bool decimal_comma) {
  for (auto& [index, text] : labels) text = format_decimal_marks(text, decimal_comma);
  return labels;
}

}  // namespace tolvane::render::layout

namespace tolvane::render::report {

namespace {

// Byte length of the first n characters (UTF-8 lead bytes counted).
std::size_t prefix_bytes(std::string_view s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars == n) return i;
    ++chars;
  }
  return s.size();
}

// Start of the last character of a non-empty text.
std::size_t last_char_start(std::string_view s) {
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

double width_mm(std::string_view text, float size, bool bold) {
  return double(text::measure_cached(text, size, bold)) * 25.4 / 96;
}

}  // namespace

std::string fit_text(std::string_view text, double width, float size, bool bold) {
  if (width_mm(text, size, bold) <= width) return std::string(text);
  std::string kept(text.substr(0, prefix_bytes(text, kMaxFittedCharacters)));
  while (!kept.empty() && !(width_mm(kept + "…", size, bold) <= width)) kept.erase(last_char_start(kept));
  return kept + "…";
}

}  // namespace tolvane::render::report
