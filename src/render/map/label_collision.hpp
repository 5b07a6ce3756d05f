// The screen boxes a label occupies and the uniform grid of boxes already
// taken. The grid covers the frame plus 512 px on every side, 128 cells across
// its larger side (at least 32 px each), so each test stays local. Boxes with a
// non-finite coordinate are never inserted or tested; touching is no overlap.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "render/map/labels.hpp"

namespace tolvane::render {

struct Box {
  float x0, y0, x1, y1;
};

struct LabelBoxes {
  std::vector<Box> text;
  std::vector<Box> icon;  // zero or one
};

LabelBoxes collision_boxes(const LabelItem& item, const TextMeasure& measure);
// The same with the width of the item's widest line already measured (it
// does not change when only the layout moves).
LabelBoxes collision_boxes(const LabelItem& item, const TextMeasure& measure, float widest);

class CollisionGrid {
 public:
  CollisionGrid(float width, float height);
  void insert(const Box& b);
  bool overlaps_any(std::span<const Box> boxes) const;

 private:
  bool cells(const Box& b, uint64_t& c0, uint64_t& c1, uint64_t& r0, uint64_t& r1) const;

  std::vector<Box> boxes_;
  std::vector<std::vector<uint32_t>> cells_;
  uint64_t cols_ = 0, rows_ = 0;
  float cell_ = 32;
};

}  // namespace tolvane::render
