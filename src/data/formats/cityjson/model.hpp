// The CityJSON reader's working rows: one row per city object, geometry rows
// per object and family, and the counts that become the reader's notes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/crs/crs.hpp"
#include "data/error.hpp"
#include "data/formats/cityjson/records.hpp"
#include "data/geometry/geometry.hpp"
#include "data/io/imported_layer.hpp"

namespace tolvane::data::crs {
class Projection;
}

namespace tolvane::data::cityjson {

struct CityStats {
  uint64_t unreadable_objects = 0;
  uint64_t footprints_3d = 0;
  uint64_t outline_no_faces = 0;
  uint64_t outline_not_merged = 0;
  uint64_t outline_cap = 0;
  uint64_t shapes_not_drawn = 0;
  uint64_t no_geometry = 0;
  uint64_t unreadable_geometries = 0;
  uint64_t bad_attributes = 0;
  uint64_t addresses = 0;
  uint64_t short_rings = 0;
  uint64_t instances = 0;
  uint64_t tin_reliefs = 0;
  uint64_t unconvertible = 0;
  uint64_t non_finite_heights = 0;
  uint64_t huge_heights = 0;
  uint64_t parent_depth = 0;  // the pass limit when spreading heights didn't settle
  std::set<std::string> unknown_types;
  std::set<std::string> renamed_attributes;
};

struct HeightRange {
  double low = 0;
  double high = 0;
};

using Attributes = std::vector<std::pair<std::string, nlohmann::json>>;

struct ObjectRow {
  std::optional<HeightRange> range;
  std::string id;
  std::string type;
  std::vector<std::string> parents;
  Attributes attributes;
  bool solid = false;
};

enum Family : uint8_t { kPolygons = 0, kLines = 1, kPoints = 2 };

struct GeometryRow {
  std::optional<Geometry> geometry;
  std::optional<std::string> lod;
  size_t object = 0;
  Family family = kPolygons;
  bool z_dropped = false;
  bool unconvertible = false;
};

struct ObjectGeometry {
  std::optional<HeightRange> range;
  bool solid = false;
  std::vector<GeometryRow> rows;
};

inline constexpr uint64_t kFaceBudget = 4'000'000;
inline constexpr size_t kMaxFaces = 200'000;
inline constexpr size_t kMaxLayers = 64;

// The rows of one object's geometries (polygons, lines, points, in that order).
ObjectGeometry object_geometry(const std::vector<RawGeometry>& geometries, size_t object,
                               const std::vector<Triple>& vertices, const crs::Projection* projection,
                               CityStats& stats, uint64_t& budget);

// One row as a GeoJSON feature text without geometry; none for a row whose
// object isn't in the list.
std::optional<std::string> row_text(const GeometryRow& row, const std::vector<ObjectRow>& objects);

// The attribute list with names that collide with the reader's own fields renamed.
Attributes rename_attributes(const nlohmann::json& attributes, std::set<std::string>& renamed);

// Layer names for keys (type, family) in layer order.
std::vector<std::string> layer_names(const std::vector<std::pair<std::string, Family>>& keys,
                                     std::string_view model, size_t key_count,
                                     const std::vector<std::pair<std::string, Family>>& all_keys);

std::expected<std::vector<io::ImportedLayer>, DataError> build_layers(std::string_view model,
                                                                      const std::vector<GeometryRow>& rows,
                                                                      const std::vector<ObjectRow>& objects,
                                                                      const Crs& crs);

std::string layer_type_name(std::string_view type);
std::string name_list(const std::set<std::string>& names);
// Widens parents' ranges by their descendants'; the pass limit when it didn't settle.
std::optional<uint64_t> spread_heights(std::vector<ObjectRow>& rows);
std::vector<std::string> statistics_notes(const CityStats& stats);
// The first `n` characters of a UTF-8 text.
std::string first_chars(std::string_view s, size_t n);

}  // namespace tolvane::data::cityjson
