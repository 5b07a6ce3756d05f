// Features picked by their boxes: those meeting an area, and the box of some
// of a dataset's features.
#pragma once

#include <span>
#include <vector>

#include "data/dataset.hpp"

namespace tolvane::data::geometry {

// Copies of the features with a geometry whose valid box meets `box` (edges
// included), in list order; nothing when `box` is not valid.
std::vector<Feature> features_in_box(std::span<const Feature> features, const BBox& box);

// The box of the features at these indices (past the end or without a
// geometry skipped): ordered boxes widen an ordered running box, and while
// the running box is not ordered any box takes its place.
BBox extent_of(const Dataset& d, std::span<const uint64_t> indices);

}  // namespace tolvane::data::geometry
