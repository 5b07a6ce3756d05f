// Layer groups: membership, the parent walk (at most 8 groups, stopping at a
// missing parent or a repeat, so cycles read from files never loop), tree
// queries, folding group settings into layers and tidying a read tree.
#include <algorithm>
#include <cmath>
#include <map>

#include "map/map.hpp"

namespace tolvane::map {
namespace {

bool passes_scale(const std::optional<double>& min_s, const std::optional<double>& max_s, double s) {
  return (!min_s || s <= *min_s) && (!max_s || s >= *max_s);
}

float opacity_of(float transparency) { return std::clamp(1.0f - transparency / 100.0f, 0.0f, 1.0f); }

bool contains(const std::vector<uint32_t>& v, uint32_t id) {
  return std::find(v.begin(), v.end(), id) != v.end();
}

}  // namespace

const LayerGroup* Map::group_by_id(uint32_t id) const {
  for (const auto& g : groups)
    if (g.id == id) return &g;
  return nullptr;
}

LayerGroup* Map::group_by_id(uint32_t id) {
  for (auto& g : groups)
    if (g.id == id) return &g;
  return nullptr;
}

std::optional<uint32_t> Map::group_of_layer(uint32_t layer_id) const {
  for (const auto& g : groups)
    if (contains(g.children, layer_id)) return g.id;
  return std::nullopt;
}

std::vector<uint32_t> Map::group_chain(std::optional<uint32_t> group) const {
  std::vector<uint32_t> chain;
  if (!group) return chain;
  const LayerGroup* g = group_by_id(*group);
  while (g && chain.size() < kMaxGroupDepth) {
    chain.push_back(g->id);
    if (!g->parent || contains(chain, *g->parent)) break;
    g = group_by_id(*g->parent);
  }
  return chain;
}

std::vector<uint32_t> Map::enclosing_groups(uint32_t layer_id) const {
  return group_chain(group_of_layer(layer_id));
}

size_t Map::group_depth(uint32_t group) const { return group_chain(group).size(); }

std::unordered_map<uint32_t, std::vector<uint32_t>> Map::layer_group_index() const {
  std::unordered_map<uint32_t, std::vector<uint32_t>> index;
  if (groups.empty()) return index;
  const auto chains = group_chains(groups);
  for (const auto& g : groups)
    for (uint32_t child : g.children)
      if (!index.contains(child)) index.emplace(child, chains.at(g.id));
  return index;
}

std::vector<uint32_t> Map::layers_in_group(uint32_t group) const {
  auto index = layer_group_index();
  std::vector<uint32_t> out;
  for (const auto& l : layers) {
    auto it = index.find(l.id);
    if (it != index.end() && contains(it->second, group)) out.push_back(l.id);
  }
  return out;
}

std::vector<uint32_t> Map::nested_group_ids(uint32_t group) const {
  std::vector<uint32_t> out;
  for (const auto& g : groups) {
    if (g.id == group) continue;
    if (contains(group_chain(g.id), group)) out.push_back(g.id);
  }
  return out;
}

std::vector<TreeItem> Map::tree_children(std::optional<uint32_t> group) const {
  auto index = layer_group_index();
  std::vector<TreeItem> out;
  auto add = [&](TreeItem item) {
    if (std::find(out.begin(), out.end(), item) == out.end()) out.push_back(item);
  };
  for (const auto& l : layers) {
    auto it = index.find(l.id);
    static const std::vector<uint32_t> kNone;
    const auto& chain = it == index.end() ? kNone : it->second;
    if (group) {
      auto pos = std::find(chain.begin(), chain.end(), *group);
      if (pos == chain.end()) continue;
      size_t i = static_cast<size_t>(pos - chain.begin());
      add(i == 0 ? TreeItem{false, l.id} : TreeItem{true, chain[i - 1]});
    } else {
      add(chain.empty() ? TreeItem{false, l.id} : TreeItem{true, chain.back()});
    }
  }
  for (const auto& g : groups) {
    if (group) {
      if (g.parent == group && g.id != *group) add(TreeItem{true, g.id});
    } else {
      auto chain = group_chain(g.id);
      if (!chain.empty() && chain.back() == g.id) add(TreeItem{true, g.id});
    }
  }
  return out;
}

std::unordered_set<uint32_t> Map::layers_hidden_by_groups(double s) const {
  std::unordered_set<uint32_t> failing;
  for (const auto& g : groups)
    if (!g.visible || !passes_scale(g.min_scale, g.max_scale, s)) failing.insert(g.id);
  if (failing.empty()) return {};
  return members_of_hidden_groups(groups, group_chains(groups), failing);
}

bool Map::layer_drawn_at_scale(const Layer& layer, double s) const {
  if (!layer.visible || !passes_scale(layer.min_scale, layer.max_scale, s)) return false;
  for (uint32_t gid : enclosing_groups(layer.id)) {
    const LayerGroup* g = group_by_id(gid);
    if (g && (!g->visible || !passes_scale(g->min_scale, g->max_scale, s))) return false;
  }
  return true;
}

std::unordered_map<uint32_t, float> Map::layers_in_transparent_groups() const {
  std::unordered_map<uint32_t, float> out;
  if (std::none_of(groups.begin(), groups.end(), [](const auto& g) { return g.transparency > 0; }))
    return out;
  std::unordered_map<uint32_t, float> factor;
  for (const auto& g : groups) factor.emplace(g.id, opacity_of(g.transparency));
  for (const auto& [layer, chain] : layer_group_index()) {
    float product = 1;
    for (uint32_t gid : chain) {
      auto it = factor.find(gid);
      if (it != factor.end()) product *= it->second;
    }
    if (product < 1) out.emplace(layer, product);
  }
  return out;
}

void Map::dissolve_groups() {
  if (std::any_of(tiles.begin(), tiles.end(), [](const auto& t) { return t.over.has_value(); }))
    normalize_tile_anchors();
  auto index = layer_group_index();
  std::vector<LayerGroup> old = std::move(groups);
  groups.clear();
  auto find_old = [&](uint32_t id) -> const LayerGroup* {
    for (const auto& g : old)
      if (g.id == id) return &g;
    return nullptr;
  };
  for (auto& layer : layers) {
    auto it = index.find(layer.id);
    if (it == index.end()) continue;
    for (uint32_t gid : it->second) {
      const LayerGroup* g = find_old(gid);
      if (!g) continue;
      layer.visible = layer.visible && g->visible;
      float a = opacity_of(g->transparency);
      float b = opacity_of(layer.transparency);
      layer.transparency = 100.0f * (1.0f - a * b);
      if (layer.min_scale) {
        bool keep = !g->min_scale || std::isnan(*g->min_scale) || *layer.min_scale < *g->min_scale;
        if (!keep) layer.min_scale = g->min_scale;
      } else {
        layer.min_scale = g->min_scale;
      }
      if (layer.max_scale) {
        bool keep = !g->max_scale || std::isnan(*g->max_scale) || *layer.max_scale > *g->max_scale;
        if (!keep) layer.max_scale = g->max_scale;
      } else {
        layer.max_scale = g->max_scale;
      }
    }
  }
}

std::optional<std::string> Map::ungroup(uint32_t group) {
  const LayerGroup* g = group_by_id(group);
  if (!g) return std::string("no such group");
  if (std::any_of(tiles.begin(), tiles.end(), [](const auto& t) { return t.over.has_value(); }))
    normalize_tile_anchors();
  std::optional<uint32_t> parent = g->parent && *g->parent != group ? g->parent : std::nullopt;
  std::vector<uint32_t> children = g->children;
  if (parent)
    for (auto& p : groups)
      if (p.id == *parent) p.children.insert(p.children.end(), children.begin(), children.end());
  for (auto& other : groups)
    if (other.parent == group) other.parent = parent;
  std::erase_if(groups, [&](const LayerGroup& x) { return x.id == group; });
  return std::nullopt;
}

void Map::repair_groups() {
  std::unordered_set<uint32_t> ids;
  for (const auto& g : groups) ids.insert(g.id);
  for (auto& g : groups)
    if (g.parent && (*g.parent == g.id || !ids.contains(*g.parent))) g.parent.reset();
  for (auto& g : groups) {
    std::vector<uint32_t> walk{g.id};
    const LayerGroup* cur = &g;
    while (cur && cur->parent) {
      uint32_t p = *cur->parent;
      if (contains(walk, p) || walk.size() >= kMaxGroupDepth) {
        g.parent.reset();
        break;
      }
      walk.push_back(p);
      cur = group_by_id(p);
    }
  }
  std::vector<std::pair<size_t, uint32_t>> order;
  for (const auto& g : groups) order.emplace_back(group_depth(g.id), g.id);
  std::sort(order.begin(), order.end());
  for (const auto& [depth, id] : order) gather_group(id);
}

void Map::gather_group(uint32_t group) {
  LayerGroup* g = group_by_id(group);
  if (!g) return;
  std::erase_if(g->children, [&](uint32_t id) { return !layer_index(id); });
  auto members = layers_in_group(group);
  std::unordered_set<uint32_t> in(members.begin(), members.end());
  if (in.empty()) return;
  std::vector<Layer> inside, others;
  size_t k = 0;
  bool seen_first = false;
  for (auto& l : layers) {
    if (in.contains(l.id)) {
      seen_first = true;
      inside.push_back(std::move(l));
    } else {
      if (!seen_first) ++k;
      others.push_back(std::move(l));
    }
  }
  layers.clear();
  for (size_t i = 0; i < k; ++i) layers.push_back(std::move(others[i]));
  for (auto& l : inside) layers.push_back(std::move(l));
  for (size_t i = k; i < others.size(); ++i) layers.push_back(std::move(others[i]));
  if (std::any_of(tiles.begin(), tiles.end(), [](const auto& t) { return t.over.has_value(); }))
    normalize_tile_anchors();
}

}  // namespace tolvane::map
