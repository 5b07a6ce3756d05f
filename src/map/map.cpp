#include "map/map.hpp"

#include "map/graphics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "data/text.hpp"
#include "map/view_projection.hpp"

namespace tolvane::map {
namespace {

constexpr uint32_t kMaxId = std::numeric_limits<uint32_t>::max();

uint32_t saturating_next(uint32_t id) { return id == kMaxId ? kMaxId : id + 1; }

}  // namespace

std::optional<Basemap> parse_basemap(std::string_view s) {
  s = data::text::trim(s);
  constexpr std::pair<std::string_view, Basemap> kNames[] = {{"paper", Basemap::Paper},
                                                             {"midnight", Basemap::Midnight},
                                                             {"ocean", Basemap::Ocean},
                                                             {"atlas", Basemap::Atlas},
                                                             {"blank", Basemap::Blank}};
  for (const auto& [n, b] : kNames)
    if (data::text::iequals_ascii(s, n)) return b;
  return std::nullopt;
}

std::optional<PopupMode> parse_popup_mode(std::string_view s) {
  s = data::text::trim(s);
  constexpr std::pair<std::string_view, PopupMode> kNames[] = {
      {"topmost", PopupMode::Topmost},
      {"visible", PopupMode::Visible},
      {"selectable", PopupMode::Selectable},
      {"selectedInContents", PopupMode::SelectedInContents},
      {"none", PopupMode::None}};
  for (const auto& [n, m] : kNames)
    if (data::text::iequals_ascii(s, n)) return m;
  return std::nullopt;
}

void union_box(geom::Extent& r, const geom::Extent& b) {
  if (!r.is_valid()) {
    r = b;
    return;
  }
  if (!b.is_valid()) return;
  r.min_x = std::min(r.min_x, b.min_x);
  r.min_y = std::min(r.min_y, b.min_y);
  r.max_x = std::max(r.max_x, b.max_x);
  r.max_y = std::max(r.max_y, b.max_y);
}

Map Map::create(std::string name) {
  Map m;
  m.name = std::move(name);
  return m;
}

uint32_t Map::allocate_id() {
  uint32_t counter = next_layer_id;
  bool any = false;
  uint32_t top = 0;
  auto see = [&](uint32_t id) {
    any = true;
    top = std::max(top, id);
  };
  for (const auto& l : layers) see(l.id);
  for (const auto& s : service_groups) see(s.id);
  for (const auto& g : groups) see(g.id);
  uint32_t chosen;
  if (!any) {
    chosen = counter == 0 ? 1 : counter;
  } else {
    chosen = std::max(counter, saturating_next(top));
    if (chosen == kMaxId && top == kMaxId) {
      std::unordered_set<uint32_t> used;
      for (const auto& l : layers) used.insert(l.id);
      for (const auto& s : service_groups) used.insert(s.id);
      for (const auto& g : groups) used.insert(g.id);
      chosen = 1;
      while (used.contains(chosen) && chosen != kMaxId) ++chosen;
    }
  }
  next_layer_id = saturating_next(chosen);
  return chosen;
}

Layer* Map::find_layer_by_name(std::string_view n) {
  for (auto& l : layers)
    if (data::text::iequals_ascii(l.name, n)) return &l;
  return nullptr;
}

Layer* Map::layer_by_id(uint32_t id) {
  for (auto& l : layers)
    if (l.id == id) return &l;
  return nullptr;
}

const Layer* Map::layer_by_id(uint32_t id) const {
  for (const auto& l : layers)
    if (l.id == id) return &l;
  return nullptr;
}

std::optional<size_t> Map::layer_index(uint32_t id) const {
  for (size_t i = 0; i < layers.size(); ++i)
    if (layers[i].id == id) return i;
  return std::nullopt;
}

uint32_t Map::add_graphics_layer(std::string layer_name) {
  uint32_t id = allocate_id();
  data::Dataset ds(std::move(layer_name), data::GeometryKind::Table, graphics::layer_fields());
  Layer layer = Layer::new_for_table(id, std::move(ds));
  layer.graphics = true;
  layers.insert(layers.begin(), std::move(layer));
  return id;
}

void Map::zoom_to_lon_lat_box(const geom::Extent& box, double width, double height) {
  if (!(box.min_x <= box.max_x && box.min_y <= box.max_y && width > 1 && height > 1)) return;
  double bw = box.max_x - box.min_x;
  double bh = box.max_y - box.min_y;
  double g = box.min_x < box.max_x ? 1e-6 : (bh > 0 ? 1e-6 : 0.02);
  double mx = std::max(0.06 * bw, g);
  double my = std::max(0.06 * bh, g);
  geom::Extent grown{box.min_x - mx, box.min_y - my, box.max_x + mx, box.max_y + my};
  if (auto proj = cached_projection(projection)) {
    geom::Extent p = MapProjection::project_bbox(proj.get(), grown);
    if (p.max_x >= p.min_x && p.max_y >= p.min_y) camera.fit_box(p, width, height);
    return;
  }
  camera.fit_lon_lat_box(box, width, height);
}

bool Map::release_layer(uint32_t id) {
  auto idx = layer_index(id);
  if (!idx) return false;
  reanchor_tile_layers({id});
  for (auto& g : groups) std::erase(g.children, id);
  layers.erase(layers.begin() + static_cast<ptrdiff_t>(*idx));
  normalize_tile_anchors();
  return true;
}

}  // namespace tolvane::map
