// Adding a group: its member layers leave their old groups and move as one
// block without splitting a group they do not belong to (the gap rule).
#include <algorithm>

#include "map/group_moves.hpp"
#include "map/map.hpp"

namespace tolvane::map {
namespace {

bool anchored(const Map& m) {
  return std::any_of(m.tiles.begin(), m.tiles.end(), [](const auto& t) { return t.over.has_value(); });
}

}  // namespace

uint32_t Map::add_group(LayerGroup r) {
  r.id = allocate_id();
  if (r.parent) {
    bool ok = group_by_id(*r.parent) && group_depth(*r.parent) <= kMaxGroupDepth - 1;
    if (!ok) r.parent.reset();
  }
  if (anchored(*this)) normalize_tile_anchors();
  for (auto& g : groups)
    std::erase_if(g.children, [&](uint32_t id) {
      return std::find(r.children.begin(), r.children.end(), id) != r.children.end();
    });
  std::vector<uint32_t> chain{r.id};
  if (r.parent)
    for (uint32_t g : group_chain(*r.parent)) chain.push_back(g);
  for (uint32_t child : r.children) lift_past_foreign_groups(*this, {child}, chain);
  uint32_t id = r.id;
  groups.push_back(std::move(r));
  auto own_chain = group_chain(id);
  for (auto it = own_chain.rbegin(); it != own_chain.rend(); ++it) gather_group(*it);
  if (anchored(*this)) normalize_tile_anchors();
  return id;
}

}  // namespace tolvane::map
