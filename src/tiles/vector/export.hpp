// One vector layer as a single-layer vector tile set: Mapbox Vector Tiles for
// every zoom of a range, packed into a PMTiles archive in memory. Everything
// runs under the export budget and at most 10,000 tiles; any limit refuses
// the whole export with one message.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "data/dataset.hpp"
#include "tiles/vector/mvt.hpp"

namespace tolvane::tiles::vector_export {

struct MvtExport {
  std::vector<uint8_t> bytes;
  std::vector<std::string> messages;
};

// `selection` holds row positions (empty: every row in order); `incomplete`
// marks a layer whose rows are not all loaded.
std::expected<MvtExport, std::string> export_mvt(const data::Dataset& dataset, const std::vector<uint64_t>& selection,
                                                 uint8_t min_zoom, uint8_t max_zoom, std::string_view source_layer,
                                                 bool incomplete = false);

// The row's values as tile properties (nulls left out).
std::expected<std::vector<std::pair<std::string, mvt::Value>>, std::string> feature_properties(
    const data::Dataset& dataset, const data::Feature& row);

}  // namespace tolvane::tiles::vector_export
