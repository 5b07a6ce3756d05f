// A uniform grid over the boxes of the cutting items of clip, erase, split and
// the overlay tools: which items may meet a box. Above its size bounds there
// is no grid and every item is a candidate; callers re-test boxes exactly.
#pragma once

#include <cstdint>
#include <vector>

#include "geom/extent.hpp"

namespace tolvane::analysis::overlay {

struct ItemGrid {
  std::vector<geom::Extent> boxes;
  geom::Extent extent;
  uint32_t cells = 0;  // per side; 0: no grid
  double cell_w = 1e-9, cell_h = 1e-9;
  std::vector<std::vector<uint32_t>> cell_items;

  static ItemGrid build(std::vector<geom::Extent> boxes);
  // Item numbers whose box meets the query box (edges touching count), ascending.
  std::vector<uint32_t> query(const geom::Extent& box) const;
};

// Edge-inclusive overlap of two valid boxes.
bool boxes_meet(const geom::Extent& a, const geom::Extent& b);

}  // namespace tolvane::analysis::overlay
