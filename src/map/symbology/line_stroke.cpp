#include "map/symbology/line_stroke.hpp"

#include <cmath>

#include "data/text.hpp"

namespace tolvane::map {
namespace {

float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

std::optional<LineCap> parse_line_cap(std::string_view text) {
  auto t = data::text::trim(text);
  using data::text::iequals_ascii;
  if (iequals_ascii(t, "round")) return LineCap::Round;
  if (iequals_ascii(t, "butt") || iequals_ascii(t, "flat")) return LineCap::Butt;
  if (iequals_ascii(t, "square")) return LineCap::Square;
  return std::nullopt;
}

std::optional<LineJoin> parse_line_join(std::string_view text) {
  auto t = data::text::trim(text);
  using data::text::iequals_ascii;
  if (iequals_ascii(t, "round")) return LineJoin::Round;
  if (iequals_ascii(t, "miter")) return LineJoin::Miter;
  if (iequals_ascii(t, "bevel")) return LineJoin::Bevel;
  return std::nullopt;
}

std::optional<Dash> Dash::from_lengths(std::span<const float> lengths) {
  if (lengths.empty() || lengths.size() > 8) return std::nullopt;
  Dash d;
  double sum = 0;
  for (float v : lengths) {
    if (!std::isfinite(v) || v < 0 || v > 500) return std::nullopt;
    d.lengths[d.count++] = v;
    sum += v;
  }
  if (!(sum > 0)) return std::nullopt;
  return d;
}

namespace marker_placement {
namespace {
constexpr std::string_view kNames[] = {"interval", "vertices", "innerVertices", "first",
                                       "last",     "middle",   "segmentMiddles"};
}

std::optional<uint8_t> parse(std::string_view text) {
  auto t = data::text::trim(text);
  for (size_t i = 0; i < std::size(kNames); ++i)
    if (data::text::iequals_ascii(t, kNames[i])) return static_cast<uint8_t>(1u << i);
  return std::nullopt;
}

std::string choices_text() {
  std::string out;
  for (auto n : kNames) {
    if (!out.empty()) out += ", ";
    out += '"';
    out += n;
    out += '"';
  }
  return out;
}
}  // namespace marker_placement

double reduce_degrees(double x) {
  double r = std::fmod(x, 360.0);
  if (r < 0) r += 360.0;
  if (r >= 360.0) r = 0;  // a tiny negative remainder rounding up to 360
  return r;
}

LineStroke LineStroke::clamp(LineStroke s) {
  if (s.width) s.width = std::isfinite(*s.width) ? clampf(*s.width, 0, 50) : 1.0f;
  s.offset = std::isfinite(s.offset) ? clampf(s.offset, -100, 100) : 0.0f;
  if (s.markers) {
    auto& m = *s.markers;
    m.size = std::isnan(m.size) ? 4.0f : clampf(m.size, 0, 100);
    m.interval = std::isnan(m.interval) ? 12.0f : clampf(m.interval, 0.5f, 10000);
    m.offset_along = std::isnan(m.offset_along) ? 0.0f : clampf(m.offset_along, -10000, 10000);
    m.average_angle = std::isnan(m.average_angle) ? 0.0f : clampf(m.average_angle, 0, 10000);
    m.angle = std::isfinite(m.angle) ? static_cast<float>(reduce_degrees(m.angle)) : 0.0f;
    if (m.angle >= 360.0f) m.angle = 0.0f;
  }
  return s;
}

}  // namespace tolvane::map
