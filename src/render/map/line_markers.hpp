// Marks along a line in place of a stroke: shapes or font characters at
// intervals, at vertices, at the ends, in the middle or at segment middles,
// turned with the line when asked. Lines are in canvas pixels. Marks are
// collected only near the canvas (intervals are generated for the visible
// part of each segment alone) and at most 20,000 per call.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "map/symbology/line_stroke.hpp"
#include "render/canvas.hpp"

namespace tolvane::render::line_markers {

inline constexpr size_t kMarkBudget = 20000;

struct Vec2 {
  double x = 0, y = 0;
};

struct Measured {
  std::vector<Vec2> points;
  std::vector<double> lengths;  // cumulative, the first 0
  double total() const { return lengths.empty() ? 0 : lengths.back(); }
};

// Non-finite points and points within 1e-9 of the last kept one are dropped;
// none when fewer than two remain.
std::optional<Measured> measure_points(std::span<const Vec2> points);

struct Placed {
  Vec2 pos;
  Vec2 dir;  // unit
};
// The point and direction at a distance along the line (clamped to its length).
Placed position_at(const Measured& line, double distance);

// The mark positions of one stroke on one feature's lines, in drawing order,
// culled to the canvas grown by `margin` and limited to the mark budget.
std::vector<Placed> collect_marks(std::span<const Measured> lines, const map::LineMarkers& m, float scale,
                                  double canvas_w, double canvas_h, double margin);

// Draws the marks of one stroke. `colour` fills the marks, `width` (points)
// strokes their outline in the markers' outline colour, `offset` (points)
// moves them to the right of the line's direction; `scale` is pixels per point.
void draw(Canvas& canvas, std::span<const Measured> lines, const map::LineMarkers& m, map::Rgba colour, float width,
          float offset, float scale);

}  // namespace tolvane::render::line_markers
