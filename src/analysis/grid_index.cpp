#include "analysis/grid_index.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane::analysis {

namespace {

constexpr uint64_t kMaxEntries = 1'000'000;

int64_t cell_of(double c, double b, double z) {
  if (!std::isfinite(c)) return 0;
  double v = std::floor((c - b) / z);
  if (std::isnan(v)) return 0;
  return int64_t(std::clamp(v, 0.0, 512.0));
}

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

}  // namespace

GridIndex GridIndex::build(const std::vector<geom::Extent>& boxes) {
  GridIndex g;
  g.n = boxes.size();
  geom::Extent& b = g.bounds;
  for (const auto& box : boxes) {
    if (!b.is_valid()) {
      b = box;
    } else if (box.is_valid()) {
      if (box.min_x < b.min_x) b.min_x = box.min_x;
      if (box.min_y < b.min_y) b.min_y = box.min_y;
      if (box.max_x > b.max_x) b.max_x = box.max_x;
      if (box.max_y > b.max_y) b.max_y = box.max_y;
    }
  }
  double s = std::clamp(std::sqrt(double(g.n)), 4.0, 256.0);
  if (b.max_x < b.min_x) return g;
  bool flat = b.max_y < b.min_y;
  double w = flat ? 0 : b.max_x - b.min_x, h = flat ? 0 : b.max_y - b.min_y;
  g.cell_width = std::max(w / s, 1e-9);
  g.cell_height = std::max(h / s, 1e-9);
  if (g.n < 17 || flat) return g;
  auto range = [&](const geom::Extent& box) {
    return CellRange{cell_of(box.min_x, b.min_x, g.cell_width), cell_of(box.min_y, b.min_y, g.cell_height),
                     cell_of(box.max_x, b.min_x, g.cell_width), cell_of(box.max_y, b.min_y, g.cell_height)};
  };
  uint64_t total = 0;
  for (const auto& box : boxes) {
    auto r = range(box);
    uint64_t cols = r.col1 >= r.col0 ? uint64_t(r.col1 - r.col0 + 1) : 0;
    uint64_t rows = r.row1 >= r.row0 ? uint64_t(r.row1 - r.row0 + 1) : 0;
    total = sat_add(total, sat_mul(cols, rows));
    if (total > kMaxEntries) return g;
  }
  auto& cells = g.cells.emplace();
  for (uint64_t i = 0; i < boxes.size(); ++i) {
    auto r = range(boxes[i]);
    for (int64_t c = r.col0; c <= r.col1; ++c)
      for (int64_t row = r.row0; row <= r.row1; ++row) cells[CellKey{c, row}].push_back(i);
  }
  return g;
}

std::optional<CellRange> GridIndex::cell_range(const geom::Extent& box) const {
  if (!box.is_valid() || !bounds.is_valid()) return std::nullopt;
  if (!(box.max_x >= bounds.min_x && box.min_x <= bounds.max_x && box.max_y >= bounds.min_y &&
        box.min_y <= bounds.max_y))
    return std::nullopt;
  double x0 = std::max(box.min_x, bounds.min_x), y0 = std::max(box.min_y, bounds.min_y);
  double x1 = std::min(box.max_x, bounds.max_x), y1 = std::min(box.max_y, bounds.max_y);
  return CellRange{cell_of(x0, bounds.min_x, cell_width), cell_of(y0, bounds.min_y, cell_height),
                   cell_of(x1, bounds.min_x, cell_width), cell_of(y1, bounds.min_y, cell_height)};
}

std::vector<uint64_t> GridIndex::query(const geom::Extent& box) const {
  std::vector<uint64_t> out;
  if (!cells) {
    out.resize(n);
    for (uint64_t i = 0; i < n; ++i) out[i] = i;
    return out;
  }
  auto r = cell_range(box);
  if (!r) return out;
  for (int64_t c = r->col0; c <= r->col1; ++c)
    for (int64_t row = r->row0; row <= r->row1; ++row)
      if (auto it = cells->find(CellKey{c, row}); it != cells->end())
        out.insert(out.end(), it->second.begin(), it->second.end());
  if (out.size() > 1) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

uint64_t GridIndex::memory_bytes() const {
  if (!cells) return 0;
  auto slots = uint64_t(std::max<double>(double(cells->size()), double(cells->bucket_count()) * cells->max_load_factor()));
  uint64_t total = sat_mul(82, slots);
  for (const auto& [k, list] : *cells) total = sat_add(total, sat_mul(8, list.capacity()));
  return total;
}

}  // namespace tolvane::analysis
