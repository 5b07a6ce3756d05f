// The frame's one label pass: candidates ordered by priority (stable, NaN
// last) each take the first of their positions where everything they show
// fits without overlapping what is already placed. Limits: 20,000 candidates,
// 160,000 computed line layouts, 2,000 red copies of unplaced labels.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "render/map/labels.hpp"

namespace tolvane::render {

struct PlacementRecord {
  LabelKey key;
  uint8_t position = 0;
};

struct PositionRecord {
  LabelKey key;
  uint64_t id = 0;
  float offset = 0;
};

struct PlacementResult {
  std::vector<LabelItem> placed;    // the fixed labels first
  std::vector<LabelItem> unplaced;  // red copies, when asked for
  std::vector<PlacementRecord> placements;
  std::vector<PositionRecord> positions;
};

PlacementResult place_labels(std::vector<LabelCandidate> candidates, std::vector<LabelItem> fixed,
                             float width, float height, bool skip_collisions, bool show_unplaced,
                             const TextMeasure& measure);

// Highest priority first; NaN last; equal priorities in production order.
void sort_candidates(std::vector<LabelCandidate>& candidates);
// Once a list holds more than 40,000 candidates it is cut to the 20,000 that the pass
// would take anyway, so that huge layers do not hold labels that never show.
// Cutting never changes what the pass places.
void keep_placeable_candidates(std::vector<LabelCandidate>& candidates);

// The layout of a curved candidate centred at its line position i, or none.
std::optional<LabelLayout> layout_at_position(const LabelCandidate& c, size_t i);

}  // namespace tolvane::render
