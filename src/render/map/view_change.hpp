// Labels placed for one view moved into another instead of placed again:
// each screen point goes back to the map through the view it was placed in
// and forward through the current one; angles follow a short step.
#pragma once

#include <functional>
#include <optional>

#include "render/map/labels.hpp"

namespace tolvane::render {

struct ViewGeometry {
  double width = 0, height = 0;
  double centre_x = 0, centre_y = 0;
  double resolution = 1;  // map units per pixel
  double bearing = 0, pitch = 0;
};

struct ViewChange {
  ViewGeometry from, to;
  float sky_line = 0;  // moved points at or above this screen y are dropped

  std::optional<PointF> move_point(float x, float y) const;
  std::optional<float> map_angle(float x, float y, float angle) const;
  // False when any point of the layout cannot be moved.
  bool move_layout(LabelLayout& layout, const LabelItem& item, const TextMeasure& measure) const;
  // Angle, glyphs and icon angle; never fails (points are clamped, not dropped).
  void move_label(LabelItem& item, const TextMeasure& measure) const;
};

namespace labels {
using ScreenMapping = std::function<std::optional<PointF>(PointF)>;
bool map_layout_through(LabelLayout& layout, const LabelItem& item, const ScreenMapping& mapping,
                        const TextMeasure& measure);
}  // namespace labels

}  // namespace tolvane::render
