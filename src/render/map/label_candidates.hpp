// What one vector layer hands the frame's label pass: the texts of a graphics
// layer as fixed labels that every other label avoids, and for each feature
// and label class (at most 64 classes, then the default class) a candidate
// with its text, style, possible positions, priority and key. Nothing is
// drawn here. Positions are in logical pixels of the frame.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "map/source/source_record.hpp"
#include "map/symbology/labels.hpp"
#include "render/map/labels.hpp"
#include "render/map/view.hpp"

namespace tolvane::map {
struct Layer;
struct MapTextContext;
}  // namespace tolvane::map

namespace tolvane::render {

// Placement words of a label class, in their stored order.
enum class LabelPlacement : uint8_t {
  Auto = 0,
  Center,
  Above,
  Below,
  Left,
  Right,
  AboveRight,
  AboveLeft,
  BelowRight,
  BelowLeft,
  Parallel,
  Curved,
};

// The frame values the label step of a vector layer reads.
struct LabelFrame {
  const DrawContext* view = nullptr;  // RenderView and the view box in map units
  double scale_denominator = 0;
  // Metres from the eye to the ground at the view centre; NaN when unknown.
  double view_distance = 0;
  // Their difference ranks layers: a later turn of the walk ranks higher.
  uint64_t order_a = 0, order_b = 0;
  const TextMeasure* measure = nullptr;
  const map::MapTextContext* text_context = nullptr;
};

// One layer's share of the label step.
struct LabelSource {
  const map::Layer* layer = nullptr;  // id, table, graphics flag, selection, reference scale
  const map::Labeling* labeling = nullptr;
  const map::GeometryList* geometries = nullptr;  // per feature, in view coordinates
  const map::BoxList* boxes = nullptr;            // their boxes when known (else worked out)
  std::span<const uint8_t> mask;                 // 1: the feature is drawn
  float opacity = 1;                             // the layer's, for graphics texts
  bool labels_suppressed = false;
  // The marker size in points of a point feature's symbol.
  std::function<float(size_t feature)> point_size;
};

// White halo on dark text, near-black on light text.
Color8 automatic_halo(Color8 text);

// Offset of a point-like label from its anchor (before the label factor):
// s0 the point's symbol size, w and h the text block.
PointF placement_offset(LabelPlacement p, bool point, float s0, float w, float h);

// An angle in degrees turned into radians and made to read upright; none
// when it is 0 or not finite after that.
std::optional<float> upright_label_angle(float degrees);

// Distances along a run of length `run_length` at which a label of width w
// may be centred: the middle, then spreading outwards (at most 8). `extent`
// is how far the label may run past the ends.
std::vector<float> label_offsets(float run_length, float w, float extent);

// A text split into the clusters that a curved label turns one by one:
// characters with their combining marks.
std::vector<std::string> glyph_clusters(std::string_view text);

void collect_graphics_texts(const LabelFrame& frame, const LabelSource& src, std::vector<LabelItem>& fixed);

void collect_label_candidates(const LabelFrame& frame, const LabelSource& src, std::vector<LabelCandidate>& out);

}  // namespace tolvane::render
