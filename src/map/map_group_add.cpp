// Adding a group: its member layers leave their old groups and move as one
// block without splitting a group they do not belong to (the gap rule).
#include <algorithm>

#include "map/map.hpp"

namespace tolvane::map {
namespace {

bool anchored(const Map& m) {
  return std::any_of(m.tiles.begin(), m.tiles.end(), [](const auto& t) { return t.over.has_value(); });
}

// The place between upper and lower is refused for an item with chain C when
// a group enclosing both is not in C.
bool shares_enclosing_group(const Map& m, const Layer* upper, const Layer* lower,
                            const std::vector<uint32_t>& chain) {
  if (!upper || !lower) return false;
  auto up = m.enclosing_groups(upper->id);
  auto low = m.enclosing_groups(lower->id);
  for (uint32_t g : up) {
    if (std::find(chain.begin(), chain.end(), g) != chain.end()) continue;
    if (std::find(low.begin(), low.end(), g) != low.end()) return true;
  }
  return false;
}

void lift_past_foreign_groups(Map& m, const std::unordered_set<uint32_t>& s,
                              const std::vector<uint32_t>& chain) {
  std::optional<size_t> p;
  for (size_t i = 0; i < m.layers.size(); ++i)
    if (s.contains(m.layers[i].id)) {
      p = i;
      break;
    }
  if (!p) return;
  std::vector<size_t> others;
  for (size_t i = 0; i < m.layers.size(); ++i)
    if (!s.contains(m.layers[i].id)) others.push_back(i);
  size_t t = std::min(*p, others.size());
  while (t > 0) {
    const Layer* upper = &m.layers[others[t - 1]];
    const Layer* lower = t < others.size() ? &m.layers[others[t]] : nullptr;
    if (!shares_enclosing_group(m, upper, lower, chain)) break;
    --t;
  }
  if (t == *p) return;
  m.reanchor_tile_layers(s);
  std::vector<Layer> block, rest;
  for (auto& l : m.layers) (s.contains(l.id) ? block : rest).push_back(std::move(l));
  m.layers.clear();
  for (size_t i = 0; i < t; ++i) m.layers.push_back(std::move(rest[i]));
  for (auto& l : block) m.layers.push_back(std::move(l));
  for (size_t i = t; i < rest.size(); ++i) m.layers.push_back(std::move(rest[i]));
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
