#include "tiles/draw/helpers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane::tiles::draw {

namespace {

bool close_to(PixelPoint a, PixelPoint b) { return std::fabs(a.x - b.x) <= 0.001f && std::fabs(a.y - b.y) <= 0.001f; }

// Narrows [t0, t1] by one side p·t <= q; false when nothing is left.
bool clip_side(float p, float q, float& t0, float& t1) {
  if (p == 0) return q >= 0;
  float r = q / p;
  if (p < 0) {
    if (r > t1) return false;
    if (r > t0) t0 = r;
  } else {
    if (r < t0) return false;
    if (r < t1) t1 = r;
  }
  return true;
}

}  // namespace

std::vector<std::vector<PixelPoint>> clip_polyline(std::span<const PixelPoint> pts, const PixelRect& rect) {
  std::vector<std::vector<PixelPoint>> out;
  if (pts.size() < 2) return out;
  std::vector<PixelPoint> piece;
  auto finish = [&] {
    if (piece.size() >= 2) out.push_back(std::move(piece));
    piece.clear();
  };
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    PixelPoint p = pts[i], q = pts[i + 1];
    float dx = q.x - p.x, dy = q.y - p.y;
    float t0 = 0, t1 = 1;
    bool ok = std::isfinite(dx) && std::isfinite(dy) && clip_side(-dx, p.x - rect.min_x, t0, t1) &&
              clip_side(dx, rect.max_x - p.x, t0, t1) && clip_side(-dy, p.y - rect.min_y, t0, t1) &&
              clip_side(dy, rect.max_y - p.y, t0, t1) && t0 <= t1;
    if (!ok) {
      finish();
      continue;
    }
    PixelPoint a{p.x + t0 * dx, p.y + t0 * dy}, b{p.x + t1 * dx, p.y + t1 * dy};
    if (piece.empty() || !close_to(piece.back(), a)) {
      finish();
      piece.push_back(a);
    }
    piece.push_back(b);
  }
  finish();
  return out;
}

std::vector<float> dash_pattern(std::span<const float> values, float width) {
  std::vector<float> out;
  float w = std::max(width, 1.0f);
  for (size_t i = 0; i < values.size() && i < 32; ++i) out.push_back(std::max(values[i] * w, 0.5f));
  if (out.size() % 2 == 1) {
    size_t n = out.size();
    for (size_t i = 0; i < n; ++i) out.push_back(out[i]);
  }
  return out;
}

std::optional<DrawColor> paint_color(style::Color c, float opacity) {
  float a = std::clamp(std::clamp(opacity, 0.0f, 1.0f) * float(c.a) / 255.0f, 0.0f, 1.0f);
  if (std::isnan(opacity) || std::isnan(a)) return std::nullopt;
  return DrawColor{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, a};
}

std::vector<FeatureBox> feature_bounds(const std::vector<mvt::Feature>& features) {
  constexpr float big = std::numeric_limits<float>::max();
  std::vector<FeatureBox> out;
  out.reserve(features.size());
  for (const auto& f : features) {
    FeatureBox b{big, big, -big, -big};
    for (const auto& part : f.parts)
      for (auto p : part) {
        if (!std::isnan(p.x)) b[0] = std::min(b[0], p.x), b[2] = std::max(b[2], p.x);
        if (!std::isnan(p.y)) b[1] = std::min(b[1], p.y), b[3] = std::max(b[3], p.y);
      }
    out.push_back(b);
  }
  return out;
}

float round_pixel(double v) { return std::round(float(v)); }

}  // namespace tolvane::tiles::draw
