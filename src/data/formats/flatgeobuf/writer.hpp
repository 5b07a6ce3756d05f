// Writing a data set as FlatGeobuf bytes: features in Hilbert order of their
// box centres behind a packed R-tree of 16 entries a node, so any reader can
// search it. The coordinates are written as the data set holds them, in crs.
#pragma once

#include <expected>
#include <string>

#include "data/dataset.hpp"
#include "data/error.hpp"

namespace tolvane::data::fgb {

struct Written {
  std::string bytes;
  uint64_t left_out = 0;  // features whose geometry doesn't fit the layer
};

std::expected<Written, DataError> write_dataset(const Dataset& ds, const Crs& crs);

}  // namespace tolvane::data::fgb
