// A map's editing set-up: relationships between its layers, snapping, the
// topology rules and the editing settings.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::map {

// Joins two layers of the map by key fields.
struct Relationship {
  std::string name, origin, origin_key, destination, destination_key;
  friend bool operator==(const Relationship&, const Relationship&) = default;
};

struct Snapping {
  bool enabled = false;
  double tolerance_px = 10;
  bool vertex = true, edge = true, end = true;
  friend bool operator==(const Snapping&, const Snapping&) = default;
};

enum class TopologyKind : uint8_t { MustNotOverlap, MustNotHaveGaps, MustNotSelfIntersect, MustNotHaveDangles, MustBeCoveredBy };

struct TopologyRule {
  TopologyKind kind = TopologyKind::MustNotOverlap;
  std::string layer;
  std::string by;  // the covering layer of MustBeCoveredBy
  friend bool operator==(const TopologyRule&, const TopologyRule&) = default;
};

// The z attribute a new feature gets: none, a constant, or sampled from a
// raster layer.
struct ElevationMode {
  enum class Kind : uint8_t { None, Constant, Surface };
  Kind kind = Kind::None;
  double constant = 0;  // metres
  std::string surface;  // raster layer name
  friend bool operator==(const ElevationMode&, const ElevationMode&) = default;
};

struct EditSettings {
  bool enabled = true;
  bool show_vertices = true;
  ElevationMode elevation;
  std::optional<std::array<double, 2>> ground_to_grid;  // scale factor, rotation in degrees
  friend bool operator==(const EditSettings&, const EditSettings&) = default;
};

struct MapEditing {
  std::vector<Relationship> relationships;
  Snapping snapping;
  std::vector<TopologyRule> topology;
  EditSettings settings;
  friend bool operator==(const MapEditing&, const MapEditing&) = default;
};

}  // namespace tolvane::map
