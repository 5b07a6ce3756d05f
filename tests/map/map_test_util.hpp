// Small builders for map-model tests.
#pragma once

#include <initializer_list>
#include <string>

#include "map/map.hpp"

namespace tolvane::map::test {

inline Layer point_layer(uint32_t id, std::string name = {}) {
  data::Dataset ds(name.empty() ? "L" + std::to_string(id) : name, data::GeometryKind::Point, {});
  return Layer::new_for_table(id, std::move(ds));
}

// A map whose layers have these ids, top first.
inline Map map_with(std::initializer_list<uint32_t> ids) {
  Map m = Map::create("m");
  for (uint32_t id : ids) m.layers.push_back(point_layer(id));
  return m;
}

inline LayerGroup group(uint32_t id, std::initializer_list<uint32_t> children,
                        std::optional<uint32_t> parent = std::nullopt) {
  LayerGroup g;
  g.id = id;
  g.name = "G" + std::to_string(id);
  g.children = children;
  g.parent = parent;
  return g;
}

inline std::vector<uint32_t> ids(const Map& m) {
  std::vector<uint32_t> out;
  for (const auto& l : m.layers) out.push_back(l.id);
  return out;
}

}  // namespace tolvane::map::test
