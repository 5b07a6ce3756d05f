// Tile layers among the layers: each names the layer it lies over; anchors
// are normalised to the first layer of the top-level unit (a lone layer or a
// whole top-level group) so a tile layer never splits a group.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "map/map.hpp"
#include "map/paths.hpp"

namespace tolvane::map {
namespace {

bool any_anchored(const std::vector<TileLayer>& tiles) {
  return std::any_of(tiles.begin(), tiles.end(), [](const auto& t) { return t.over.has_value(); });
}

}  // namespace

std::vector<std::vector<uint32_t>> Map::top_level_units() const {
  auto index = layer_group_index();
  std::vector<std::vector<uint32_t>> units;
  std::unordered_map<uint32_t, size_t> unit_of_group;
  for (const auto& l : layers) {
    auto it = index.find(l.id);
    if (it == index.end() || it->second.empty()) {
      units.push_back({l.id});
      continue;
    }
    uint32_t outer = it->second.back();
    auto u = unit_of_group.find(outer);
    if (u != unit_of_group.end()) {
      units[u->second].push_back(l.id);
    } else {
      unit_of_group.emplace(outer, units.size());
      units.push_back({l.id});
    }
  }
  return units;
}

std::vector<std::optional<uint32_t>> Map::tile_layer_anchors() const {
  std::vector<std::optional<uint32_t>> out(tiles.size());
  if (!any_anchored(tiles)) return out;
  std::unordered_map<uint32_t, uint32_t> first_of;
  for (const auto& unit : top_level_units())
    for (uint32_t id : unit) first_of.emplace(id, unit.front());
  for (size_t i = 0; i < tiles.size(); ++i) {
    if (!tiles[i].over) continue;
    auto it = first_of.find(*tiles[i].over);
    if (it != first_of.end()) out[i] = it->second;
  }
  return out;
}

void Map::normalize_tile_anchors() {
  if (!any_anchored(tiles)) return;
  auto anchors = tile_layer_anchors();
  for (size_t i = 0; i < tiles.size(); ++i) tiles[i].over = anchors[i];
}

std::optional<uint32_t> Map::tile_anchor_top(const TileLayer& t) const {
  if (!t.over) return std::nullopt;
  for (const auto& unit : top_level_units())
    if (std::find(unit.begin(), unit.end(), *t.over) != unit.end()) return unit.front();
  return std::nullopt;
}

std::vector<DrawEntry> Map::draw_order() const {
  auto anchors = tile_layer_anchors();
  std::vector<DrawEntry> out;
  for (size_t i = 0; i < layers.size(); ++i) {
    for (size_t t = 0; t < tiles.size(); ++t)
      if (anchors[t] == layers[i].id) out.push_back({DrawEntry::TileEntry, t});
    out.push_back({DrawEntry::LayerEntry, i});
  }
  for (size_t t = 0; t < tiles.size(); ++t)
    if (!anchors[t]) out.push_back({DrawEntry::TileEntry, t});
  return out;
}

size_t Map::sort_tile_layers(size_t index) {
  std::vector<size_t> order;
  for (const auto& e : draw_order())
    if (e.kind == DrawEntry::TileEntry) order.push_back(e.index);
  std::vector<TileLayer> sorted;
  sorted.reserve(tiles.size());
  size_t result = index;
  for (size_t k = 0; k < order.size(); ++k) {
    if (order[k] == index) result = k;
    sorted.push_back(std::move(tiles[order[k]]));
  }
  tiles = std::move(sorted);
  return result;
}

void Map::reanchor_tile_layers(const std::unordered_set<uint32_t>& moving) {
  if (!any_anchored(tiles)) return;
  normalize_tile_anchors();
  for (auto& t : tiles) {
    if (!t.over || !moving.contains(*t.over)) continue;
    auto idx = layer_index(*t.over);
    std::optional<uint32_t> next;
    if (idx)
      for (size_t i = *idx; i < layers.size(); ++i)
        if (!moving.contains(layers[i].id)) {
          next = layers[i].id;
          break;
        }
    t.over = next;
  }
  sort_tile_layers(0);
}

std::optional<std::vector<TileLayer>> Map::snapshot_tile_layers() {
  if (!any_anchored(tiles)) return std::nullopt;
  normalize_tile_anchors();
  sort_tile_layers(0);
  return tiles;
}

void Map::restore_tile_layers(bool restore, std::optional<std::vector<TileLayer>> snapshot) {
  if (restore && snapshot) {
    tiles = std::move(*snapshot);
    sort_tile_layers(0);
  }
}

std::expected<size_t, std::string> Map::move_tile_layer_to(size_t a, size_t position) {
  if (a >= tiles.size()) return std::unexpected(std::string("no such tile layer"));
  normalize_tile_anchors();
  TileLayer moved = std::move(tiles[a]);
  tiles.erase(tiles.begin() + static_cast<ptrdiff_t>(a));
  auto order = draw_order();
  size_t m = std::min(position, order.size());
  std::optional<uint32_t> anchor;
  for (size_t k = m; k < order.size(); ++k)
    if (order[k].kind == DrawEntry::LayerEntry) {
      anchor = layers[order[k].index].id;
      break;
    }
  if (anchor) {
    TileLayer probe;
    probe.over = anchor;
    anchor = tile_anchor_top(probe);
  }
  moved.over = anchor;
  std::vector<size_t> same;
  for (size_t i = 0; i < tiles.size(); ++i)
    if (tiles[i].over == anchor) same.push_back(i);
  std::optional<size_t> after;
  for (size_t k = 0; k < m; ++k)
    if (order[k].kind == DrawEntry::TileEntry &&
        std::find(same.begin(), same.end(), order[k].index) != same.end())
      after = after ? std::max(*after, order[k].index) : order[k].index;
  size_t at = after ? *after + 1 : (same.empty() ? 0 : same.front());
  at = std::min(at, tiles.size());
  tiles.insert(tiles.begin() + static_cast<ptrdiff_t>(at), std::move(moved));
  return sort_tile_layers(at);
}

std::expected<size_t, std::string> Map::move_tile_layer(size_t a, std::string_view word) {
  if (a >= tiles.size()) return std::unexpected(std::string("no such tile layer"));
  normalize_tile_anchors();
  size_t e = sort_tile_layers(a);
  // Slots top first: one per unit, then under all layers.
  std::vector<std::optional<uint32_t>> slots;
  for (const auto& unit : top_level_units()) slots.emplace_back(unit.front());
  slots.emplace_back(std::nullopt);
  auto slot_of = [&](const std::optional<uint32_t>& over) {
    for (size_t s = 0; s < slots.size(); ++s)
      if (slots[s] == over) return s;
    return slots.size() - 1;
  };
  size_t m = slot_of(tiles[e].over);
  std::vector<size_t> r;
  for (size_t i = 0; i < tiles.size(); ++i)
    if (slot_of(tiles[i].over) == m) r.push_back(i);
  size_t i = static_cast<size_t>(std::find(r.begin(), r.end(), e) - r.begin());

  auto move_to_slot = [&](size_t slot, bool to_front) -> size_t {
    TileLayer t = std::move(tiles[e]);
    tiles.erase(tiles.begin() + static_cast<ptrdiff_t>(e));
    t.over = slots[slot];
    std::vector<size_t> in;
    for (size_t k = 0; k < tiles.size(); ++k)
      if (slot_of(tiles[k].over) == slot) in.push_back(k);
    size_t at = to_front ? (in.empty() ? 0 : in.front()) : (in.empty() ? tiles.size() : in.back() + 1);
    tiles.insert(tiles.begin() + static_cast<ptrdiff_t>(at), std::move(t));
    return sort_tile_layers(at);
  };
  const std::string further = "the tile layer can't move further";

  if (word == "up") {
    if (i > 0) {
      std::swap(tiles[e], tiles[r[i - 1]]);
      return r[i - 1];
    }
    if (m == 0) return std::unexpected(further);
    return move_to_slot(m - 1, false);
  }
  if (word == "down") {
    if (i + 1 < r.size()) {
      std::swap(tiles[e], tiles[r[i + 1]]);
      return r[i + 1];
    }
    if (m + 1 >= slots.size()) return std::unexpected(further);
    return move_to_slot(m + 1, true);
  }
  if (word == "top") return move_to_slot(0, true);
  if (word == "bottom") return move_to_slot(slots.size() - 1, false);
  return std::unexpected(
      fmt::format("unknown move {}: up, down, top or bottom", nlohmann::json(std::string(word)).dump()));
}

std::vector<std::string*> Map::address_texts() {
  std::vector<std::string*> out;
  for (auto& s : service_groups) {
    out.push_back(&s.address);
    for (auto& c : s.children) out.push_back(&c.address);
  }
  for (auto& t : tiles) {
    out.push_back(&t.url);
    if (t.time_url) out.push_back(&*t.time_url);
    for (auto& step : t.time_urls) out.push_back(&step.url);
    for (auto& l : t.legends) out.push_back(&l.url);
  }
  if (view.address) out.push_back(&*view.address);
  for (auto& l : layers) {
    if (l.dataset.source) out.push_back(&*l.dataset.source);
    if (l.source && l.source->path) out.push_back(&*l.source->path);
    if (l.raster) {
      if (l.raster->path) out.push_back(&*l.raster->path);
      if (l.raster->second_path) out.push_back(&*l.raster->second_path);
    }
  }
  return out;
}

std::vector<LocalArchiveRef> Map::local_archive_addresses() {
  std::vector<LocalArchiveRef> out;
  for (auto& t : tiles) {
    bool archive = t.kind == TileKind::Pmtiles || t.kind == TileKind::Mbtiles;
    if (archive && tile_layers::is_local_address(t.url) && !(t.url.size() > 6 && t.url.starts_with("upload:")))
      out.push_back({&t.url, 0});
  }
  for (auto& l : layers)
    for (const auto& ref : l.local_paths())
      out.push_back({ref.text, static_cast<uint8_t>(ref.dataset_source ? 2 : 1)});
  return out;
}

}  // namespace tolvane::map
