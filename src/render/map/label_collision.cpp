#include "render/map/label_collision.hpp"

#include <algorithm>
#include <cmath>

#include "geom/saturate.hpp"

namespace tolvane::render {

namespace {
bool finite(const Box& b) {
  return std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1);
}
}  // namespace

LabelBoxes collision_boxes(const LabelItem& item, const TextMeasure& measure) {
  return collision_boxes(item, measure, item.text.empty() ? 0.0f : measure.widest_line(item));
}

LabelBoxes collision_boxes(const LabelItem& item, const TextMeasure& measure, float widest) {
  LabelBoxes out;
  if (!item.text.empty() || !item.glyphs.empty()) {
    float width = item.text.empty() ? 0.0f : widest;
    float h = block_height(item.text, item.size);
    float halo = 0;
    if (item.halo_on && item.halo_color.a != 0 && item.halo_width && std::isfinite(*item.halo_width))
      halo = std::min(std::max(*item.halo_width, 0.0f), 320.0f) * 1.33f;
    auto [ox, oy] = measure.label_box ? measure.label_box(item) : std::pair{0.0f, 0.0f};
    float pad = std::clamp(item.padding, 0.0f, 100.0f);
    float mx = pad + (std::isnan(ox) ? halo : std::max(halo, ox));
    float my = pad + (std::isnan(oy) ? halo : std::max(halo, oy));
    float d = std::max(mx, my);
    if (!item.glyphs.empty()) {
      size_t n = std::min<size_t>(item.glyphs.size(), 500);
      float half = h / 2 + d;
      for (size_t i = 0; i < n; ++i) {
        float cx = item.x + item.glyphs[i].dx, cy = item.y + item.glyphs[i].dy;
        out.text.push_back({cx - half, cy - half, cx + half, cy + half});
      }
    } else if (item.angle && std::fabs(*item.angle) > 0.001f) {
      float a = *item.angle;
      float n = std::clamp(std::ceil(width / std::max(h, 1.0f)), 1.0f, 200.0f);
      if (std::isnan(n)) n = 1;
      float s = width / n;
      float half = d + std::max(s, h) / 2;
      float cx = item.x - item.justify * width, cy = item.y;
      float ca = std::cos(a), sa = std::sin(a);
      for (int k = 0; k < static_cast<int>(n); ++k) {
        float t = (static_cast<float>(k) + 0.5f) * s - width / 2;
        float bx = cx + ca * t, by = cy + sa * t;
        out.text.push_back({bx - half, by - half, bx + half, by + half});
      }
    } else {
      float cx = item.x - item.justify * width, cy = item.y;
      out.text.push_back({cx - width / 2 - mx, cy - h / 2 - my, cx + width / 2 + mx, cy + h / 2 + my});
    }
  }
  if (item.icon) {
    const LabelIcon& ic = *item.icon;
    float a = ic.angle ? *ic.angle : 0.0f;
    float c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
    float p = std::clamp(item.icon_padding, 0.0f, 100.0f);
    float ex = (c * ic.width + s * ic.height) / 2 + p;
    float ey = (s * ic.width + c * ic.height) / 2 + p;
    out.icon.push_back({ic.cx - ex, ic.cy - ey, ic.cx + ex, ic.cy + ey});
  }
  return out;
}

CollisionGrid::CollisionGrid(float width, float height) {
  auto side = [](float v) { return std::isfinite(v) ? std::clamp(v, 1.0f, 100000.0f) + 1024 : 1025.0f; };
  float w = side(width), h = side(height);
  cell_ = std::max(std::max(w, h) / 128, 32.0f);
  cols_ = geom::saturate_cast<uint64_t>(std::ceil(w / cell_)) + 1;
  rows_ = geom::saturate_cast<uint64_t>(std::ceil(h / cell_)) + 1;
  cells_.resize(cols_ * rows_);
}

bool CollisionGrid::cells(const Box& b, uint64_t& c0, uint64_t& c1, uint64_t& r0, uint64_t& r1) const {
  auto idx = [&](float v, uint64_t n) {
    double f = std::floor((static_cast<double>(v) + 512) / cell_);
    return std::min(geom::saturate_cast<uint64_t>(std::max(f, 0.0)), n - 1);
  };
  c0 = idx(b.x0, cols_);
  c1 = idx(b.x1, cols_);
  r0 = idx(b.y0, rows_);
  r1 = idx(b.y1, rows_);
  return true;
}

void CollisionGrid::insert(const Box& b) {
  if (!finite(b)) return;
  uint32_t index = static_cast<uint32_t>(boxes_.size());
  boxes_.push_back(b);
  uint64_t c0, c1, r0, r1;
  cells(b, c0, c1, r0, r1);
  for (uint64_t r = r0; r <= r1; ++r)
    for (uint64_t c = c0; c <= c1; ++c) cells_[r * cols_ + c].push_back(index);
}

bool CollisionGrid::overlaps_any(std::span<const Box> boxes) const {
  for (const Box& b : boxes) {
    if (!finite(b)) continue;
    uint64_t c0, c1, r0, r1;
    cells(b, c0, c1, r0, r1);
    for (uint64_t r = r0; r <= r1; ++r)
      for (uint64_t c = c0; c <= c1; ++c)
        for (uint32_t i : cells_[r * cols_ + c]) {
          if (i >= boxes_.size()) continue;
          const Box& o = boxes_[i];
          if (b.x0 < o.x1 && b.x1 > o.x0 && b.y0 < o.y1 && b.y1 > o.y0) return true;
        }
  }
  return false;
}

}  // namespace tolvane::render
