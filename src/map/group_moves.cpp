#include "map/group_moves.hpp"

#include <algorithm>

namespace tolvane::map {
namespace {

bool anchored(const Map& m) {
  return std::ranges::any_of(m.tiles, [](const auto& t) { return t.over.has_value(); });
}

bool contains(const std::vector<uint32_t>& v, uint32_t id) { return std::ranges::find(v, id) != v.end(); }

// Membership by the group records alone, so it holds while layers are out of the list.
bool inside_group(const Map& m, uint32_t layer, uint32_t group) { return contains(m.enclosing_groups(layer), group); }

// Steps `t` up while the gap between remaining layers t-1 and t is refused.
size_t settle_upwards(const Map& m, const std::vector<Layer>& rest, size_t t, const std::vector<uint32_t>& chain) {
  while (t > 0 && t < rest.size() && m.shares_enclosing_group(rest[t - 1].id, rest[t].id, chain)) --t;
  return t;
}

// Takes the layers of `ids` out of the list as a block, in list order.
std::pair<std::vector<Layer>, std::vector<Layer>> split_out(Map& m, const std::unordered_set<uint32_t>& ids) {
  std::vector<Layer> block, rest;
  for (auto& l : m.layers) (ids.contains(l.id) ? block : rest).push_back(std::move(l));
  m.layers.clear();
  return {std::move(block), std::move(rest)};
}

void put_back(Map& m, std::vector<Layer> rest, std::vector<Layer> block, size_t t) {
  t = std::min(t, rest.size());
  m.layers = std::move(rest);
  m.layers.insert(m.layers.begin() + static_cast<ptrdiff_t>(t), std::make_move_iterator(block.begin()),
                  std::make_move_iterator(block.end()));
}

struct Positions {
  bool contiguous = true;
  std::optional<size_t> first;
};

Positions positions_of(const Map& m, const std::vector<uint32_t>& ids) {
  std::vector<size_t> at;
  for (uint32_t id : ids)
    if (auto i = m.layer_index(id)) at.push_back(*i);
  std::ranges::sort(at);
  Positions p;
  if (!at.empty()) p.first = at.front();
  for (size_t i = 1; i < at.size(); ++i)
    if (at[i] != at[i - 1] + 1) p.contiguous = false;
  return p;
}

size_t height_of(const Map& m, uint32_t group) {
  size_t h = 1;
  for (const auto& g : m.groups) {
    auto chain = m.group_chain(g.id);
    for (size_t i = 0; i < chain.size(); ++i)
      if (chain[i] == group) h = std::max(h, i + 1);
  }
  return h;
}

}  // namespace

void lift_past_foreign_groups(Map& m, const std::unordered_set<uint32_t>& s, const std::vector<uint32_t>& chain) {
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
    std::optional<uint32_t> lower;
    if (t < others.size()) lower = m.layers[others[t]].id;
    if (!m.shares_enclosing_group(m.layers[others[t - 1]].id, lower, chain)) break;
    --t;
  }
  if (t == *p) return;
  m.reanchor_tile_layers(s);
  auto [block, rest] = split_out(m, s);
  put_back(m, std::move(rest), std::move(block), t);
}

std::optional<size_t> group_end_index(const Map& m, const std::vector<uint32_t>& chain) {
  for (uint32_t g : chain) {
    auto inside = m.layers_in_group(g);
    std::unordered_set<uint32_t> in(inside.begin(), inside.end());
    for (size_t i = m.layers.size(); i-- > 0;)
      if (in.contains(m.layers[i].id)) return i + 1;
  }
  return std::nullopt;
}

std::pair<int, std::optional<uint32_t>> group_block_side(const Map& m, uint32_t group,
                                                         const std::vector<uint32_t>& ids) {
  std::optional<size_t> first_given;
  for (size_t i = 0; i < m.layers.size() && !first_given; ++i)
    if (contains(ids, m.layers[i].id)) first_given = i;
  std::optional<size_t> top, bottom;
  std::optional<uint32_t> top_id;
  auto inside = m.layers_in_group(group);
  for (size_t i = 0; i < m.layers.size(); ++i) {
    uint32_t id = m.layers[i].id;
    if (!contains(inside, id) || contains(ids, id)) continue;
    if (!top) top = i, top_id = id;
    bottom = i;
  }
  if (!first_given || !top) return {2, top_id};
  if (*first_given < *top) return {1, top_id};
  if (*first_given > *bottom) return {0, top_id};
  return {2, top_id};
}

std::expected<void, std::string> move_layer_before(Map& m, uint32_t x, std::optional<uint32_t> group,
                                                   std::optional<uint32_t> before) {
  if (!m.layer_index(x)) return std::unexpected(std::string("no such layer"));
  if (before && *before == x) return std::unexpected(std::string("the layer can't go before itself"));
  std::vector<uint32_t> members;
  if (group) {
    if (!m.group_by_id(*group)) return std::unexpected(std::string("no such group"));
    members = m.layers_in_group(*group);
    std::erase(members, x);
  }
  if (before) {
    if (!m.layer_index(*before)) return std::unexpected(std::string("no layer to go before"));
    if (group && !contains(members, *before))
      return std::unexpected(std::string("the layer to go before isn't in the group"));
  }
  const auto chain = m.group_chain(group);
  auto snapshot = m.snapshot_tile_layers();
  m.reanchor_tile_layers({x});
  for (auto& g : m.groups) std::erase(g.children, x);
  const size_t j = *m.layer_index(x);
  auto [block, rest] = split_out(m, {x});
  size_t t;
  auto index_in_rest = [&](uint32_t id) -> std::optional<size_t> {
    for (size_t i = 0; i < rest.size(); ++i)
      if (rest[i].id == id) return i;
    return std::nullopt;
  };
  if (before) {
    t = index_in_rest(*before).value_or(rest.size());
  } else if (group) {
    std::optional<size_t> end;
    for (uint32_t g : chain) {
      for (size_t i = rest.size(); i-- > 0 && !end;)
        if (inside_group(m, rest[i].id, g)) end = i + 1;
      if (end) break;
    }
    t = end.value_or(std::min(rest.size(), j));
  } else {
    t = rest.size();
  }
  t = settle_upwards(m, rest, std::min(t, rest.size()), chain);
  put_back(m, std::move(rest), std::move(block), t);
  if (group) m.group_by_id(*group)->children.push_back(x);
  m.restore_tile_layers(m.layer_index(x) == j, std::move(snapshot));
  if (anchored(m)) m.normalize_tile_anchors();
  return {};
}

void set_layer_group(Map& m, uint32_t x, std::optional<uint32_t> group) {
  if (group && !m.group_by_id(*group)) group.reset();
  if (group) {
    if (m.group_of_layer(x) == group) return;
    auto [side, first] = group_block_side(m, *group, {x});
    if (side == 1) {
      (void)move_layer_before(m, x, group, first);
      return;
    }
    if (side == 0) {
      (void)move_layer_before(m, x, group, std::nullopt);
      return;
    }
  }
  if (anchored(m)) m.normalize_tile_anchors();
  for (auto& g : m.groups) std::erase(g.children, x);
  lift_past_foreign_groups(m, {x}, m.group_chain(group));
  if (group) {
    m.group_by_id(*group)->children.push_back(x);
    auto chain = m.group_chain(group);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) m.gather_group(*it);
  }
  if (anchored(m)) m.normalize_tile_anchors();
}

std::expected<void, std::string> check_group_parent(const Map& m, uint32_t group, std::optional<uint32_t> parent) {
  if (!m.group_by_id(group)) return std::unexpected(std::string("no such group"));
  if (!parent) return {};
  if (!m.group_by_id(*parent)) return std::unexpected(std::string("no such group to go in"));
  if (contains(m.group_chain(parent), group))
    return std::unexpected(std::string("a group can't go in itself or one of its subgroups"));
  if (m.group_depth(*parent) + height_of(m, group) > kMaxGroupDepth)
    return std::unexpected(std::string("groups nest at most 8 levels deep"));
  return {};
}

std::expected<void, std::string> move_group_before(Map& m, uint32_t group, std::optional<uint32_t> parent,
                                                   std::optional<uint32_t> before) {
  if (auto ok = check_group_parent(m, group, parent); !ok) return ok;
  const auto inside = m.layers_in_group(group);
  if (before) {
    if (!m.layer_index(*before)) return std::unexpected(std::string("no layer to go before"));
    if (contains(inside, *before)) return std::unexpected(std::string("the group can't go before one of its own layers"));
    if (parent && !contains(m.enclosing_groups(*before), *parent))
      return std::unexpected(std::string("the layer to go before isn't in the group"));
  }
  if (inside.empty()) {
    m.group_by_id(group)->parent = parent;
    if (!before) {
      auto it = std::ranges::find(m.groups, group, &LayerGroup::id);
      LayerGroup g = std::move(*it);
      m.groups.erase(it);
      m.groups.push_back(std::move(g));
    }
    return {};
  }
  auto snapshot = m.snapshot_tile_layers();
  const Positions was = positions_of(m, inside);
  const std::unordered_set<uint32_t> ids(inside.begin(), inside.end());
  m.reanchor_tile_layers(ids);
  m.group_by_id(group)->parent = parent;
  const auto chain = m.group_chain(parent);
  auto [block, rest] = split_out(m, ids);
  size_t t = rest.size();
  if (before) {
    for (size_t i = 0; i < rest.size(); ++i)
      if (rest[i].id == *before) t = i;
  } else if (parent) {
    std::optional<size_t> end;
    for (uint32_t g : chain) {
      for (size_t i = rest.size(); i-- > 0 && !end;)
        if (inside_group(m, rest[i].id, g)) end = i + 1;
      if (end) break;
    }
    t = end ? *end : (was.first ? *was.first : rest.size());
  }
  t = settle_upwards(m, rest, std::min(t, rest.size()), chain);
  put_back(m, std::move(rest), std::move(block), t);
  m.restore_tile_layers(was.contiguous && was.first == t, std::move(snapshot));
  if (anchored(m)) m.normalize_tile_anchors();
  return {};
}

std::expected<void, std::string> set_group_parent(Map& m, uint32_t group, std::optional<uint32_t> parent) {
  if (auto ok = check_group_parent(m, group, parent); !ok) return ok;
  if (m.group_by_id(group)->parent == parent) return {};
  const auto inside = m.layers_in_group(group);
  if (parent) {
    auto [side, first] = group_block_side(m, *parent, inside);
    if (side == 1) return move_group_before(m, group, parent, first);
    if (side == 0) return move_group_before(m, group, parent, std::nullopt);
  }
  if (anchored(m)) m.normalize_tile_anchors();
  m.group_by_id(group)->parent = parent;
  lift_past_foreign_groups(m, {inside.begin(), inside.end()}, m.group_chain(parent));
  if (parent) {
    auto chain = m.group_chain(parent);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) m.gather_group(*it);
  }
  if (anchored(m)) m.normalize_tile_anchors();
  return {};
}

std::expected<void, std::string> move_group_to(Map& m, uint32_t group, size_t position) {
  const LayerGroup* g = m.group_by_id(group);
  if (!g) return std::unexpected(std::string("no such group"));
  const std::optional<uint32_t> parent = g->parent;
  const auto chain = m.group_chain(parent);
  const auto inside = m.layers_in_group(group);
  const Positions was = positions_of(m, inside);
  auto snapshot = m.snapshot_tile_layers();
  const std::unordered_set<uint32_t> ids(inside.begin(), inside.end());
  m.reanchor_tile_layers(ids);
  auto [block, rest] = split_out(m, ids);
  if (block.empty()) {
    m.layers = std::move(rest);
    return std::unexpected(std::string("the group has no layers to move"));
  }
  size_t t = std::min(position, rest.size());
  if (parent) {
    std::optional<size_t> lo, hi;
    for (size_t i = 0; i < rest.size(); ++i)
      if (inside_group(m, rest[i].id, *parent)) {
        if (!lo) lo = i;
        hi = i + 1;
      }
    if (lo)
      t = std::clamp(t, *lo, *hi);
    else
      t = std::min(rest.size(), was.first.value_or(rest.size()));
  }
  t = settle_upwards(m, rest, t, chain);
  put_back(m, std::move(rest), std::move(block), t);
  m.restore_tile_layers(was.contiguous && was.first == t, std::move(snapshot));
  if (anchored(m)) m.normalize_tile_anchors();
  return {};
}

}  // namespace tolvane::map
