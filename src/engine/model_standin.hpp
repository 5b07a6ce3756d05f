// A minimal map record the session works with until the map model library
// lands; it mirrors that library's names (Map::create, layers, tiles, camera,
// projection, next_layer_id) so that switching over touches only model.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/dataset.hpp"

namespace tolvane::engine::standin {

struct Camera {
  std::array<double, 2> center{0.0, 2000000.0};
  double res = 30000.0;
  double bearing = 0.0;
  double pitch = 0.0;
  friend bool operator==(const Camera&, const Camera&) = default;
};

struct ProjectionSetting {
  enum class Kind : uint8_t { WebMercator, Globe, Custom };
  Kind kind = Kind::WebMercator;
  std::string text;
  friend bool operator==(const ProjectionSetting&, const ProjectionSetting&) = default;
};

struct Layer {
  uint32_t id = 0;
  std::string name;
  data::Dataset dataset;
  std::vector<uint64_t> selection;
  bool raster = false;
  bool read_in_place = false;
  std::optional<std::string> source_address;
  uint64_t geometry_rev = 0;
};

struct LayerGroup {
  uint32_t id = 0;
  std::string name;
  std::vector<uint32_t> children;
};

struct TileLayer {
  std::string name;
  std::string id;
  std::string url;
};

struct Map {
  std::string name;
  std::vector<Layer> layers;
  std::vector<LayerGroup> groups;
  std::vector<TileLayer> tiles;
  Camera camera;
  ProjectionSetting projection;
  uint32_t next_layer_id = 1;

  static Map create(std::string name) {
    Map m;
    m.name = std::move(name);
    return m;
  }
  Layer* layer_by_id(uint32_t id) {
    for (auto& l : layers)
      if (l.id == id) return &l;
    return nullptr;
  }
  const Layer* layer_by_id(uint32_t id) const {
    for (const auto& l : layers)
      if (l.id == id) return &l;
    return nullptr;
  }
  uint32_t allocate_id() {
    uint32_t next = next_layer_id;
    for (const auto& l : layers)
      if (l.id >= next) next = l.id + 1;
    for (const auto& g : groups)
      if (g.id >= next) next = g.id + 1;
    next_layer_id = next + 1;
    return next;
  }
};

}  // namespace tolvane::engine::standin
