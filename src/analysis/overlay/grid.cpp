#include "analysis/overlay/grid.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::analysis::overlay {

namespace {
constexpr uint64_t kMaxEntries = 1'000'000;

int64_t cell_of(double v, double origin, double size) {
  double c = std::floor((v - origin) / size);
  return int64_t(std::clamp(c, 0.0, 512.0));
}
}  // namespace

bool boxes_meet(const geom::Extent& a, const geom::Extent& b) {
  return a.is_valid() && b.is_valid() && a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y &&
         b.min_y <= a.max_y;
}

ItemGrid ItemGrid::build(std::vector<geom::Extent> boxes) {
  ItemGrid g;
  g.boxes = std::move(boxes);
  for (const auto& b : g.boxes)
    if (b.is_valid()) g.extent.merge(b);
  if (g.boxes.size() <= 16 || !g.extent.is_valid()) return g;
  uint32_t side = std::clamp<uint32_t>(uint32_t(std::sqrt(double(g.boxes.size()))), 4, 256);
  double w = std::max((g.extent.max_x - g.extent.min_x) / side, 1e-9);
  double h = std::max((g.extent.max_y - g.extent.min_y) / side, 1e-9);
  uint64_t entries = 0;
  for (const auto& b : g.boxes) {
    if (!b.is_valid()) continue;
    uint64_t cols = uint64_t(std::min<int64_t>(cell_of(b.max_x, g.extent.min_x, w), side - 1) -
                             std::min<int64_t>(cell_of(b.min_x, g.extent.min_x, w), side - 1) + 1);
    uint64_t rows = uint64_t(std::min<int64_t>(cell_of(b.max_y, g.extent.min_y, h), side - 1) -
                             std::min<int64_t>(cell_of(b.min_y, g.extent.min_y, h), side - 1) + 1);
    entries += cols * rows;
    if (entries > kMaxEntries) return g;
  }
  g.cells = side;
  g.cell_w = w;
  g.cell_h = h;
  g.cell_items.assign(size_t(side) * side, {});
  for (uint32_t i = 0; i < g.boxes.size(); ++i) {
    const auto& b = g.boxes[i];
    if (!b.is_valid()) continue;
    int64_t c0 = std::min<int64_t>(cell_of(b.min_x, g.extent.min_x, w), side - 1);
    int64_t c1 = std::min<int64_t>(cell_of(b.max_x, g.extent.min_x, w), side - 1);
    int64_t r0 = std::min<int64_t>(cell_of(b.min_y, g.extent.min_y, h), side - 1);
    int64_t r1 = std::min<int64_t>(cell_of(b.max_y, g.extent.min_y, h), side - 1);
    for (int64_t r = r0; r <= r1; ++r)
      for (int64_t c = c0; c <= c1; ++c) g.cell_items[size_t(r) * side + size_t(c)].push_back(i);
  }
  return g;
}

std::vector<uint32_t> ItemGrid::query(const geom::Extent& box) const {
  std::vector<uint32_t> out;
  if (cells == 0) {
    for (uint32_t i = 0; i < boxes.size(); ++i)
      if (boxes_meet(box, boxes[i])) out.push_back(i);
    return out;
  }
  if (!boxes_meet(box, extent)) return out;
  int64_t side = cells;
  int64_t c0 = std::min<int64_t>(cell_of(std::max(box.min_x, extent.min_x), extent.min_x, cell_w), side - 1);
  int64_t c1 = std::min<int64_t>(cell_of(std::min(box.max_x, extent.max_x), extent.min_x, cell_w), side - 1);
  int64_t r0 = std::min<int64_t>(cell_of(std::max(box.min_y, extent.min_y), extent.min_y, cell_h), side - 1);
  int64_t r1 = std::min<int64_t>(cell_of(std::min(box.max_y, extent.max_y), extent.min_y, cell_h), side - 1);
  for (int64_t r = r0; r <= r1; ++r)
    for (int64_t c = c0; c <= c1; ++c)
      for (uint32_t i : cell_items[size_t(r * side + c)])
        if (boxes_meet(box, boxes[i])) out.push_back(i);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tolvane::analysis::overlay
