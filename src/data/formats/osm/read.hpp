// OpenStreetMap PBF extracts as up to three layers in longitude/latitude:
// tagged nodes as points, ways as lines or areas, multipolygon and boundary
// relations as polygons with holes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/error.hpp"
#include "data/formats/osm/decode.hpp"
#include "data/io/imported_layer.hpp"

namespace tolvane::data::osm {

std::expected<std::vector<io::ImportedLayer>, DataError> read_pbf(std::string_view name, std::string_view bytes);

// Closed rings (node-id lists) joined from way node lists in member order.
std::vector<std::vector<int64_t>> assemble_rings(const std::vector<std::vector<int64_t>>& lists);

bool is_other_tag(std::string_view key);

// For each chosen key, the value of the first tag with exactly that key.
std::vector<std::optional<std::string>> tag_values(std::span<const std::string_view> keys,
                                                   const std::vector<OsmTag>& tags);

}  // namespace tolvane::data::osm
