// The drawing code's vector path: verbs with their points (32-bit floats) and
// the bounding box of every point. A finished Path always has at least one
// segment and finite bounds; PathBuilder::finish refuses anything else.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "render/affine.hpp"

namespace tolvane::render {

enum class Verb : std::uint8_t { Move, Line, Quad, Cubic, Close };

struct RectF {
  float left = 0, top = 0, right = 0, bottom = 0;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
  friend bool operator==(const RectF&, const RectF&) = default;
};

class Path {
 public:
  const std::vector<Verb>& verbs() const { return verbs_; }
  const std::vector<PointF>& points() const { return points_; }
  const RectF& bounds() const { return bounds_; }
  // The path mapped point by point; none when a mapped point is not finite.
  std::optional<Path> transform(const Affine& t) const;
  static std::optional<Path> rect(RectF r);

  friend bool operator==(const Path&, const Path&) = default;

 private:
  friend class PathBuilder;
  std::vector<Verb> verbs_;
  std::vector<PointF> points_;
  RectF bounds_;
};

class PathBuilder {
 public:
  PathBuilder() = default;
  // Starts empty on the buffers of a finished path, keeping their capacity.
  explicit PathBuilder(Path&& recycled);
  void move_to(float x, float y);
  void line_to(float x, float y);
  void quad_to(float x1, float y1, float x, float y);
  void cubic_to(float x1, float y1, float x2, float y2, float x, float y);
  void close();
  void push_rect(RectF r);
  // An ellipse inscribed in the rectangle, four cubic quarter arcs from its rightmost point.
  void push_oval(RectF r);
  bool empty() const { return verbs_.empty(); }
  Verb last_verb() const { return verbs_.back(); }
  // None when there is no segment or a point is not finite.
  std::optional<Path> finish();

 private:
  void ensure_start();
  std::vector<Verb> verbs_;
  std::vector<PointF> points_;
  PointF last_move_;
  bool need_move_ = true;
};

}  // namespace tolvane::render
