// Removing, moving and renaming layers, and what follows a layer's name: the
// map's terrain when it takes its heights from a layer, other layers' masks
// and the legends that leave a layer out by name.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/diagnostics/sanitize.hpp"
#include "data/text.hpp"
#include "data/utf8.hpp"
#include "engine/cmd/layer/specs.hpp"
#include "engine/cmd/params.hpp"
#include "engine/session.hpp"

namespace tolvane::engine::cmd::layer {
namespace {

using nlohmann::json;
using data::text::iequals_ascii;

constexpr const char* kNoSuchLayer = "no such layer";
constexpr size_t kMaxNameChars = 200;

CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

// The terrain record keeps its source as {"Layer": name} or {"Tiles": ...};
// the record itself may be an object or an array in key order.
json* terrain_source(json& terrain) {
  if (terrain.is_object()) {
    auto it = terrain.find("source");
    return it == terrain.end() ? nullptr : &*it;
  }
  if (terrain.is_array() && !terrain.empty()) return &terrain[0];
  return nullptr;
}

std::optional<json> parsed_terrain(const Map& m) {
  if (!m.view.terrain) return std::nullopt;
  json t = json::parse(*m.view.terrain, nullptr, false);
  if (t.is_discarded()) return std::nullopt;
  return t;
}

void turn_terrain_off(Session& s) { s.active_map_mut().view.terrain.reset(); }

void notify_plain(Session& s, const std::string& text) { s.notify(data::diagnostics::sanitize(text), 2); }

template <typename Fn>
void each_legend_of_active_map(Session& s, Fn&& fn) {
  const std::string map_name = s.active_map().name;
  for (auto& layout : s.project.layouts) {
    std::vector<uint32_t> frames;
    for (const auto& e : layout.elements)
      if (const auto* f = std::get_if<map::MapFrame>(&e.kind); f && f->map == map_name) frames.push_back(e.id);
    for (auto& e : layout.elements) {
      auto* lg = std::get_if<map::Legend>(&e.kind);
      if (!lg || std::ranges::find(frames, lg->frame) == frames.end()) continue;
      fn(lg->exclude);
    }
  }
}

size_t count_named_with_tiles(const Map& m, std::string_view name) {
  size_t n = 0;
  for (const auto& l : m.layers) n += iequals_ascii(l.name, name);
  for (const auto& t : m.tiles) n += iequals_ascii(t.name, name);
  return n;
}

}  // namespace

std::optional<std::string> terrain_layer_name(const Session& s) {
  auto t = parsed_terrain(s.active_map());
  if (!t) return std::nullopt;
  json* src = terrain_source(*t);
  if (!src || !src->is_object()) return std::nullopt;
  auto it = src->find("Layer");
  if (it == src->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

size_t count_layers_named(const Session& s, std::string_view name) {
  size_t n = 0;
  for (const auto& l : s.active_map().layers) n += iequals_ascii(l.name, name);
  return n;
}

void set_terrain_layer_name(Session& s, std::string_view name) {
  auto t = parsed_terrain(s.active_map());
  if (!t) return;
  json* src = terrain_source(*t);
  if (!src || !src->is_object() || !src->contains("Layer")) return;
  (*src)["Layer"] = std::string(name);
  s.active_map_mut().view.terrain = t->dump();
}

void terrain_after_removal(Session& s, const std::vector<std::string>& removed) {
  auto dem = terrain_layer_name(s);
  if (!dem) return;
  if (std::ranges::none_of(removed, [&](const std::string& n) { return iequals_ascii(n, *dem); })) return;
  turn_terrain_off(s);
  if (count_layers_named(s, *dem) > 0)
    notify_plain(s, fmt::format("Terrain turned off: one of the layers called '{}' was removed, so which one "
                                "gives the heights can't be told; turn Terrain on again",
                                *dem));
  else
    notify_plain(s, fmt::format("Terrain turned off: its DEM '{}' was removed", *dem));
}

void legends_follow_layer_name(Session& s, std::string_view old_name, std::optional<std::string_view> new_name) {
  if (count_named_with_tiles(s.active_map(), old_name) > 0) return;
  const bool shared = new_name && count_named_with_tiles(s.active_map(), *new_name) >= 2;
  each_legend_of_active_map(s, [&](std::vector<std::string>& names) {
    auto is_old = [&](const std::string& n) { return iequals_ascii(n, old_name); };
    if (std::ranges::none_of(names, is_old)) return false;
    const bool keeps_new =
        new_name && std::ranges::any_of(names, [&](const std::string& n) { return iequals_ascii(n, *new_name); });
    if (!new_name || (shared && !keeps_new)) {
      std::erase_if(names, is_old);
      return true;
    }
    for (auto& n : names)
      if (is_old(n)) n = std::string(*new_name);
    std::vector<std::string> unique;
    for (auto& n : names)
      if (std::ranges::none_of(unique, [&](const std::string& u) { return iequals_ascii(u, n); }))
        unique.push_back(std::move(n));
    names = std::move(unique);
    return true;
  });
}

void remove_layers(Session& s, const std::vector<uint32_t>& ids) {
  Map& m = s.active_map_mut();
  std::unordered_set<uint32_t> gone(ids.begin(), ids.end());
  std::vector<std::string> names;
  for (const auto& l : m.layers)
    if (gone.contains(l.id)) names.push_back(l.name);
  m.reanchor_tile_layers(gone);
  std::erase_if(m.layers, [&](const Layer& l) { return gone.contains(l.id); });
  m.normalize_tile_anchors();
  terrain_after_removal(s, names);
  for (const auto& n : names) legends_follow_layer_name(s, n, std::nullopt);
}

CommandResult remove(Session& s, const json& params) {
  auto targets = resolve_layers(s, params);
  if (!targets) return fail(targets.error());
  Map& m = s.active_map_mut();
  std::optional<size_t> topmost;
  for (uint32_t id : *targets)
    if (auto i = m.layer_index(id)) topmost = topmost ? std::min(*topmost, *i) : *i;
  if (!topmost) return fail(kNoSuchLayer);
  m.reanchor_tile_layers(std::unordered_set<uint32_t>(targets->begin(), targets->end()));
  std::vector<std::string> names;
  for (uint32_t id : *targets) {
    auto i = m.layer_index(id);
    if (!i) continue;
    names.push_back(m.layers[*i].name);
    m.layers.erase(m.layers.begin() + static_cast<ptrdiff_t>(*i));
    for (auto& g : m.groups) std::erase(g.children, id);
  }
  m.normalize_tile_anchors();
  if (m.layers.empty()) {
    s.set_selected_layers({}, std::nullopt);
  } else {
    uint32_t next = m.layers[std::min(*topmost, m.layers.size() - 1)].id;
    s.set_selected_layers({next}, next);
  }
  terrain_after_removal(s, names);
  for (const auto& n : names) legends_follow_layer_name(s, n, std::nullopt);
  return json(nullptr);
}

namespace {

CommandResult move_by_one(Session& s, const json& params, int step) {
  json single = params;
  if (single.is_object() && single.contains("layer") && single["layer"].is_array()) single.erase("layer");
  auto id = s.resolve_layer(single);
  if (!id) return fail(id.error());
  Map& m = s.active_map_mut();
  auto p = m.layer_index(*id);
  if (!p) return fail(kNoSuchLayer);
  const auto n = static_cast<ptrdiff_t>(m.layers.size());
  const ptrdiff_t to = static_cast<ptrdiff_t>(*p) + step;
  if (to < 0 || to >= n) return fail("the layer can't move further");
  auto r = m.move_layer_to(*p, static_cast<size_t>(to));
  if (!r) return fail(r.error());
  return json(nullptr);
}

// A whole number; a negative one means the top.
std::optional<uint64_t> target_position(const json& params) {
  if (auto to = params::get_u64(params, "to")) return to;
  if (auto x = params::get_f64(params, "to"); x && *x < 0 && std::trunc(*x) == *x) return 0;
  return std::nullopt;
}

}  // namespace

CommandResult move_up(Session& s, const json& params) { return move_by_one(s, params, -1); }
CommandResult move_down(Session& s, const json& params) { return move_by_one(s, params, 1); }

CommandResult move(Session& s, const json& params) {
  auto targets = resolve_layers(s, params);
  if (!targets) return fail(targets.error());
  auto to = target_position(params);
  if (!to) return fail("to is required: the position in the drawing order, 0 at the top");
  Map& m = s.active_map_mut();
  const size_t n = m.layers.size(), k = targets->size();
  if (k == 1) {
    auto p = m.layer_index(targets->front());
    if (!p) return fail(kNoSuchLayer);
    size_t t = n == 0 ? 0 : static_cast<size_t>(std::min<uint64_t>(*to, n - 1));
    if (t == *p) return fail("the layer is already there");
    auto r = m.move_layer_to(*p, t);
    if (!r) return fail(r.error());
    return json(nullptr);
  }
  const size_t bottom_from = k > n ? 0 : n - k;
  if (*to != 0 && *to < bottom_from) return fail("several layers move only to the top (to 0) or the bottom");
  const bool top = *to == 0;
  std::vector<uint32_t> order = *targets;
  std::ranges::stable_sort(order, {}, [&](uint32_t id) { return m.layer_index(id).value_or(SIZE_MAX); });
  if (!top) std::ranges::reverse(order);
  std::vector<uint32_t> loose, grouped;
  for (uint32_t id : order) (m.group_of_layer(id) ? grouped : loose).push_back(id);
  for (size_t i = 0; i < loose.size(); ++i) {
    size_t t = top ? i : (n - 1 >= i ? n - 1 - i : 0);
    auto p = m.layer_index(loose[i]);
    if (!p) return fail(kNoSuchLayer);
    if (*p == t) continue;
    if (auto r = m.move_layer_to(*p, t); !r) return fail(r.error());
  }
  std::vector<std::pair<uint32_t, size_t>> placed;  // group, layers placed in it
  for (uint32_t id : grouped) {
    auto g = m.group_of_layer(id);
    if (!g) continue;
    auto block = m.group_block(*g);
    if (!block) continue;
    auto it = std::ranges::find(placed, *g, &std::pair<uint32_t, size_t>::first);
    if (it == placed.end()) it = placed.insert(placed.end(), {*g, 0});
    size_t j = it->second++;
    size_t t = top ? block->first + j : (block->second >= j ? block->second - j : 0);
    auto p = m.layer_index(id);
    if (!p) return fail(kNoSuchLayer);
    if (*p == t) continue;
    if (auto r = m.move_layer_to(*p, t); !r) return fail(r.error());
  }
  return json(nullptr);
}

CommandResult rename(Session& s, const json& params) {
  const json* given = params.is_object() && params.contains("name") ? &params["name"] : nullptr;
  if (!given || !given->is_string()) return fail("name is required");
  std::string name(data::utf8::first_chars(data::text::trim(given->get_ref<const std::string&>()), kMaxNameChars));
  if (name.empty()) return fail("name is required");
  auto id = s.resolve_layer(params);
  if (!id) return fail(id.error());
  const std::string old_name = s.active_map().layer_by_id(*id) ? s.active_map().layer_by_id(*id)->name : "";
  const auto dem = terrain_layer_name(s);
  const bool was_terrain = dem && iequals_ascii(*dem, old_name);
  const size_t c_old = count_layers_named(s, old_name);

  Layer* l = s.active_map_mut().layer_by_id(*id);
  if (!l) return fail(kNoSuchLayer);
  l->name = name;
  l->dataset.name = name;

  if (dem && !iequals_ascii(name, old_name)) {
    auto off_for_shared_or_missing = [&](const std::string& shown) {
      turn_terrain_off(s);
      if (count_layers_named(s, shown) > 1)
        notify_plain(s, fmt::format("Terrain turned off: two layers are now called '{}'; rename one and turn "
                                    "Terrain on again",
                                    shown));
      else
        notify_plain(s, fmt::format("Terrain turned off: its DEM '{}' was missing, and a layer now has that name; "
                                    "turn Terrain on again to use it",
                                    shown));
    };
    if (was_terrain && c_old >= 2) {
      turn_terrain_off(s);
      notify_plain(s, fmt::format("Terrain turned off: its name '{}' was shared by two layers, so which one gave "
                                  "the heights can't be told; turn Terrain on again from the layer you want",
                                  *dem));
    } else if (was_terrain) {
      if (count_layers_named(s, name) == 1)
        set_terrain_layer_name(s, name);
      else
        off_for_shared_or_missing(name);
    } else if (iequals_ascii(name, *dem)) {
      off_for_shared_or_missing(*dem);
    }
  }
  for (auto& other : s.active_map_mut().layers)
    if (other.mask && *other.mask == old_name) other.mask = name;
  legends_follow_layer_name(s, old_name, name);
  return json(nullptr);
}

}  // namespace tolvane::engine::cmd::layer
