#include "tiles/draw/anchors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

#include "data/utf8.hpp"

namespace tolvane::tiles::draw {

namespace {

float segment_distance(PixelPoint p, PixelPoint a, PixelPoint b) {
  float dx = b.x - a.x, dy = b.y - a.y;
  float len2 = dx * dx + dy * dy;
  float t = 0;
  if (len2 > 0) t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0f, 1.0f);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

}  // namespace

float polygon_distance(PixelPoint p, std::span<const PixelRing> rings) {
  bool inside = false;
  float best = std::numeric_limits<float>::infinity();
  bool any = false;
  for (const auto& ring : rings) {
    size_t n = ring.size();
    for (size_t i = 0, j = n ? n - 1 : 0; i < n; j = i++) {
      PixelPoint a = ring[j], b = ring[i];
      if ((b.y > p.y) != (a.y > p.y) && p.x < (a.x - b.x) * (p.y - b.y) / (a.y - b.y) + b.x) inside = !inside;
      float d = segment_distance(p, a, b);
      if (std::isfinite(d)) {
        any = true;
        best = std::min(best, d);
      }
    }
  }
  if (!any) return -std::numeric_limits<float>::infinity();
  return inside ? best : -best;
}

std::optional<Pole> pole_of_inaccessibility(std::span<const PixelRing> rings, float pixel_ratio) {
  if (rings.empty()) return std::nullopt;
  const PixelRing& outer = rings[0];
  float minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  for (auto p : outer)
    if (std::isfinite(p.x) && std::isfinite(p.y)) {
      minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
      miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
    }
  float w = maxx - minx, h = maxy - miny;
  if (!std::isfinite(w) || !std::isfinite(h) || w == 0 || h == 0) return std::nullopt;
  float precision = std::max(std::max(std::max(pixel_ratio, 1.0f), std::max(w, h) / 200), 0.001f);
  float c = std::min(w, h), s = c / 2;
  struct Cell {
    PixelPoint centre;
    float half, d, potential;
  };
  auto make = [&](float x, float y, float half) {
    float d = polygon_distance({x, y}, rings);
    return Cell{{x, y}, half, d, d + half * 1.4142135f};
  };
  auto less = [](const Cell& a, const Cell& b) { return std::strong_order(a.potential, b.potential) < 0; };
  std::priority_queue<Cell, std::vector<Cell>, decltype(less)> queue(less);
  int cols = int(std::min(std::ceil(w / c), 64.0f)), rows = int(std::min(std::ceil(h / c), 64.0f));
  for (int i = 0; i < cols; ++i)
    for (int j = 0; j < rows; ++j) queue.push(make(minx + s + i * c, miny + s + j * c, s));
  // Start from the area centroid, or the box centre when that lies deeper.
  double area = 0, cx = 0, cy = 0;
  for (size_t i = 0, j = outer.size() - 1; i < outer.size(); j = i++) {
    double f = double(outer[j].x) * outer[i].y - double(outer[i].x) * outer[j].y;
    cx += (outer[j].x + outer[i].x) * f;
    cy += (outer[j].y + outer[i].y) * f;
    area += f * 3;
  }
  Cell best = std::fabs(area) <= 1e-12 ? make(minx + w / 2, miny + h / 2, 0) : make(float(cx / area), float(cy / area), 0);
  Cell box = make(minx + w / 2, miny + h / 2, 0);
  if (box.d > best.d) best = box;
  int taken = 0;
  while (!queue.empty()) {
    Cell cell = queue.top();
    queue.pop();
    ++taken;
    if (cell.d > best.d) best = cell;
    if (cell.potential - best.d <= precision) continue;
    if (taken > 1000) break;
    float hs = cell.half / 2;
    queue.push(make(cell.centre.x - hs, cell.centre.y - hs, hs));
    queue.push(make(cell.centre.x + hs, cell.centre.y - hs, hs));
    queue.push(make(cell.centre.x - hs, cell.centre.y + hs, hs));
    queue.push(make(cell.centre.x + hs, cell.centre.y + hs, hs));
  }
  return Pole{best.centre, best.d};
}

std::optional<Anchor> line_label_anchor(std::span<const PixelPoint> line, std::span<const float> cum, float total,
                                        float half, float max_turn, float x) {
  float start = x - half, end = x + half;
  if (start < 0 || end > total) return std::nullopt;
  float turn = 0;
  // Only the vertices inside the window: found by binary search, so long lines cost their window only.
  size_t first = size_t(std::upper_bound(cum.begin(), cum.end(), start) - cum.begin());
  for (size_t i = std::max<size_t>(first, 1); i + 1 < line.size() && cum[i] < end; ++i) {
    if (!(cum[i] > start)) continue;
    float ax = line[i].x - line[i - 1].x, ay = line[i].y - line[i - 1].y;
    float bx = line[i + 1].x - line[i].x, by = line[i + 1].y - line[i].y;
    if (std::hypot(ax, ay) < 1e-6f || std::hypot(bx, by) < 1e-6f) continue;
    turn += std::fabs(std::atan2(ax * by - ay * bx, ax * bx + ay * by));
    if (turn > max_turn) return std::nullopt;
  }
  auto at = [&](float d) {
    size_t i = size_t(std::upper_bound(cum.begin(), cum.end(), d) - cum.begin());
    if (i == 0) return line.front();
    if (i >= line.size()) return line.back();
    float seg = cum[i] - cum[i - 1];
    float t = seg > 0 ? (d - cum[i - 1]) / seg : 0;
    return PixelPoint{line[i - 1].x + t * (line[i].x - line[i - 1].x), line[i - 1].y + t * (line[i].y - line[i - 1].y)};
  };
  PixelPoint p = at(x), a = at(start), b = at(end);
  float angle = std::atan2(b.y - a.y, b.x - a.x);
  if (!std::isfinite(angle)) return std::nullopt;
  return Anchor{p.x, p.y, angle};
}

float label_width_ems(std::string_view text) {
  float w = 0;
  for (size_t i = 0; i < text.size();) {
    auto d = data::utf8::decode(text, i);
    i += d.len;
    char32_t c = d.cp;
    if (c == U' ' || c == U'\'' || c == U',' || c == U'-' || c == U'.' || c == U'I' || c == U'f' || c == U'i' ||
        c == U'j' || c == U'l' || c == U't')
      w += 0.3f;
    else if (c == U'M' || c == U'W' || c == U'm' || c == U'w')
      w += 0.85f;
    else if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0x2E7F && data::utf8::is_uppercase(c)))
      w += 0.65f;
    else if (c > 0x2E7F)
      w += 1.0f;
    else
      w += 0.55f;
  }
  return w;
}

}  // namespace tolvane::tiles::draw
