// Labels set along lines in screen space: the label line with cumulative
// lengths (forward and backward copies), fitting a label with the upright rule
// (text never reads upside down), straight and curved layouts, the nearest
// position to a point and the positions of repeated labels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "render/map/view.hpp"

namespace tolvane::render {

// At least two points; lengths[0] = 0 and lengths.back() > 0, finite.
struct LabelLine {
  std::vector<PointF> points;
  std::vector<float> lengths;

  // Drops non-finite points and repeats of the last kept point; none when
  // fewer than two remain or the length is not finite and positive.
  static std::optional<LabelLine> make(std::span<const PointF> points, bool reverse);
  float length() const { return lengths.back(); }
};

struct LabelLinePair {
  LabelLine forward;
  LabelLine backward;
};

// Angle in radians brought into (-pi, pi] and turned by pi when it would read
// upside down: straight down the screen keeps, straight up is turned.
float upright_angle(float a);

namespace line_labels {

std::optional<LabelLinePair> label_line_pair(std::span<const PointF> points);

std::optional<PointF> point_at_distance(const LabelLine& line, float distance);

struct Fit {
  bool backward = false;
  float centre = 0;
};
std::optional<Fit> fit_on_line(const LabelLinePair& pair, float length, float overhang,
                               bool centre_given, float centre);

struct StraightLayout {
  PointF anchor;
  float angle = 0;
};
std::optional<StraightLayout> straight_layout(const LabelLinePair& pair, float length, float overhang,
                                              bool centre_given, float centre);

struct GlyphPlace {
  float dx = 0, dy = 0, angle = 0;
};
struct CurvedLayout {
  PointF centre;
  std::vector<GlyphPlace> glyphs;
};
std::optional<CurvedLayout> curved_layout(const LabelLinePair& pair, std::span<const float> advances,
                                          float spacing, float overhang, bool centre_given,
                                          float centre);

// (squared distance, distance along the line) of the nearest point.
std::optional<std::pair<float, float>> nearest_position(const LabelLine& line, float x, float y,
                                                        float extension);

// (id, distance): the middle first, then left and right pairs; at most 32.
std::vector<std::pair<uint64_t, float>> repeat_positions(float length, bool repeat, float spacing);

// Length of a curved label: advances plus spacing, the last without it.
float curved_label_length(std::span<const float> advances, float spacing);

}  // namespace line_labels
}  // namespace tolvane::render
