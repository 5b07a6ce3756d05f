// TopoJSON topologies: shared, optionally quantised and delta-coded arcs and
// named objects. Each object (at most 64, by name) is rewritten as a GeoJSON
// FeatureCollection with its arcs resolved and read by the GeoJSON reader.
// Decoded arc points and positions copied out of arcs are each bounded by
// 20,000,000, so a hostile file cannot claim unbounded memory.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/error.hpp"
#include "data/io/imported_layer.hpp"

namespace tolvane::data::topojson {

inline constexpr uint64_t kCoordinateBudget = 20'000'000;
inline constexpr size_t kMaxObjects = 64;

struct Topology {
  bool transformed = false;
  double sx = 1, sy = 1, tx = 0, ty = 0;
  std::vector<std::vector<std::pair<double, double>>> arcs;
  uint64_t budget = kCoordinateBudget;  // positions that resolving may still copy
};

bool looks_like_topojson(std::string_view text);

std::expected<std::vector<io::ImportedLayer>, DataError> read(std::string_view path, std::string_view text);

// The arcs named by an index list joined into one line; none when the list fails.
std::optional<std::vector<std::pair<double, double>>> stitch_arcs(Topology& topo, const nlohmann::json& indices);
std::optional<std::pair<double, double>> position(const Topology& topo, const nlohmann::json& value);

}  // namespace tolvane::data::topojson
