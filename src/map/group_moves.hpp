// Changing a layer's or a group's membership and place: the block of a group
// stays together and nothing lands inside a group it does not belong to.
// Every operation fails with the text the user sees and leaves the map as it
// was on failure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "map/map.hpp"

namespace tolvane::map {

// Moves the layers of `s` up, as one block, until the place passes the gap
// rule for `chain`.
void lift_past_foreign_groups(Map& m, const std::unordered_set<uint32_t>& s, const std::vector<uint32_t>& chain);
// Just below the lowest layer of the first group of the chain that has layers.
std::optional<size_t> group_end_index(const Map& m, const std::vector<uint32_t>& chain);
// 1: the first of `ids` stands above the group's other layers; 0: below them;
// 2 otherwise. With the id of the group's topmost other layer.
std::pair<int, std::optional<uint32_t>> group_block_side(const Map& m, uint32_t group,
                                                         const std::vector<uint32_t>& ids);
std::expected<void, std::string> move_layer_before(Map& m, uint32_t layer, std::optional<uint32_t> group,
                                                   std::optional<uint32_t> before);
// With no group (or one that is missing) the layer leaves its groups.
void set_layer_group(Map& m, uint32_t layer, std::optional<uint32_t> group);
std::expected<void, std::string> check_group_parent(const Map& m, uint32_t group, std::optional<uint32_t> parent);
std::expected<void, std::string> move_group_before(Map& m, uint32_t group, std::optional<uint32_t> parent,
                                                   std::optional<uint32_t> before);
std::expected<void, std::string> set_group_parent(Map& m, uint32_t group, std::optional<uint32_t> parent);
std::expected<void, std::string> move_group_to(Map& m, uint32_t group, size_t position);

}  // namespace tolvane::map
