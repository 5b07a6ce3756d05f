// A uniform grid over the boxes of a list of items: which items have a box
// that meets a given box. Built once, then read only; knows nothing of
// geometry, so the boxes may be in degrees or in map metres.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "geom/extent.hpp"

namespace tolvane::analysis {

struct CellKey {
  int64_t col = 0;
  int64_t row = 0;
  friend bool operator==(const CellKey&, const CellKey&) = default;
};
struct CellKeyHash {
  size_t operator()(const CellKey& k) const {
    return std::hash<uint64_t>()(uint64_t(k.col) * 0x9E3779B97F4A7C15ull ^ uint64_t(k.row));
  }
};

struct CellRange {
  int64_t col0 = 0, row0 = 0, col1 = 0, row1 = 0;
};

struct GridIndex {
  geom::Extent bounds;
  std::optional<std::unordered_map<CellKey, std::vector<uint64_t>, CellKeyHash>> cells;
  double cell_width = 1e-9;
  double cell_height = 1e-9;
  uint64_t n = 0;

  static GridIndex build(const std::vector<geom::Extent>& boxes);
  std::optional<CellRange> cell_range(const geom::Extent& box) const;
  // Item positions whose cells the box reaches, ascending without repeats;
  // every position when there is no cell map.
  std::vector<uint64_t> query(const geom::Extent& box) const;
  uint64_t memory_bytes() const;
};

// Edge-inclusive overlap of two valid boxes.
inline bool boxes_meet(const geom::Extent& a, const geom::Extent& b) {
  return a.is_valid() && b.is_valid() && a.max_x >= b.min_x && a.min_x <= b.max_x && a.max_y >= b.min_y &&
         a.min_y <= b.max_y;
}

}  // namespace tolvane::analysis
