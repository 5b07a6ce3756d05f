// Writing a data set as FlatGeobuf bytes: features in Hilbert order of their
// box centres behind a packed R-tree of 16 entries a node, so any reader can
// search it. The coordinates are written as the data set holds them, in crs.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "data/dataset.hpp"
#include "data/error.hpp"

namespace tolvane::data::fgb {

struct Written {
  std::string bytes;
  uint64_t left_out = 0;  // features whose geometry doesn't fit the layer
};

std::expected<Written, DataError> write_dataset(const Dataset& ds, const Crs& crs);

// A layer handed over in batches, written without holding its features:
// each feature is encoded into a staging file as it comes, keeping only its
// box and place; at the end the file goes to `out` in one sequential pass
// (header, packed R-tree of 16 over the features in Hilbert order, the
// features). Lines and polygons are written as their multi-part types; the
// first point decides between Point and MultiPoint. Gives the number of
// features left out for want of a geometry; `out` gets nothing unless the
// feed succeeded.
using ByteSink = std::function<std::expected<void, std::string>(std::span<const uint8_t>)>;
using FeatureSink = std::function<std::expected<void, DataError>(std::span<const Feature>)>;
using FeatureFeed = std::function<std::expected<void, DataError>(const FeatureSink&)>;
std::expected<uint64_t, DataError> write_features(const std::string& name, GeometryKind kind,
                                                  const std::vector<Field>& fields, const Crs& crs,
                                                  const ByteSink& out, const FeatureFeed& feed);

}  // namespace tolvane::data::fgb
