// Moving one layer through the list: a grouped layer stays in its group's
// block and nothing lands inside a group it does not belong to.
#include <algorithm>

#include "map/map.hpp"

namespace tolvane::map {

bool Map::shares_enclosing_group(std::optional<uint32_t> upper, std::optional<uint32_t> lower,
                                 const std::vector<uint32_t>& chain) const {
  if (!upper || !lower) return false;
  auto above = enclosing_groups(*upper);
  auto below = enclosing_groups(*lower);
  for (uint32_t g : above) {
    if (std::ranges::find(chain, g) != chain.end()) continue;
    if (std::ranges::find(below, g) != below.end()) return true;
  }
  return false;
}

std::optional<std::pair<size_t, size_t>> Map::group_block(uint32_t group) const {
  std::optional<std::pair<size_t, size_t>> block;
  for (uint32_t id : layers_in_group(group)) {
    auto i = layer_index(id);
    if (!i) continue;
    if (!block) block = std::pair{*i, *i};
    block->first = std::min(block->first, *i);
    block->second = std::max(block->second, *i);
  }
  return block;
}

std::expected<void, std::string> Map::move_layer_to(size_t from, size_t to) {
  if (from >= layers.size()) return std::unexpected(std::string("no such layer"));
  const uint32_t id = layers[from].id;
  const auto chain = enclosing_groups(id);
  size_t t = std::min(to, layers.size() - 1);
  if (!chain.empty()) {
    if (auto block = group_block(chain.front()); block && (t < block->first || t > block->second))
      return std::unexpected(std::string("the layer can't move out of its group (take it out of the group first)"));
  }
  if (t == from) return std::unexpected(std::string("the layer can't move further"));
  reanchor_tile_layers({id});
  Layer moving = std::move(layers[from]);
  layers.erase(layers.begin() + static_cast<ptrdiff_t>(from));
  const bool up = t < from;
  while (t > 0 && t < layers.size() && shares_enclosing_group(layers[t - 1].id, layers[t].id, chain)) {
    if (up)
      --t;
    else
      ++t;
  }
  t = std::min(t, layers.size());
  layers.insert(layers.begin() + static_cast<ptrdiff_t>(t), std::move(moving));
  return {};
}

}  // namespace tolvane::map
