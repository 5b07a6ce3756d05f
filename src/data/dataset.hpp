// The in-memory vector table every reader produces and every tool, command,
// renderer and writer consumes. The feature list is shared between holders
// (undo snapshots, background readers, the renderer) and copied on write.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/geometry/geometry.hpp"
#include "data/value.hpp"

namespace tolvane::data {

enum class GeometryKind : uint8_t { Point = 0, Polyline = 1, Polygon = 2, Table = 3 };

std::string_view geometry_kind_name(GeometryKind k);

struct Feature {
  uint64_t id = 0;
  std::optional<Geometry> geometry;
  std::vector<Value> attrs;

  friend bool operator==(const Feature&, const Feature&) = default;
};

struct DistinctValues {
  std::vector<std::pair<std::string, uint64_t>> values;
  uint64_t others = 0;
  bool numeric = false;
};

// A per-feature mask: feature i is picked when i is past the end or mask[i] != 0.
using Mask = std::vector<uint8_t>;

class Dataset {
 public:
  std::string name;
  GeometryKind geometry_type = GeometryKind::Table;
  std::vector<Field> fields;
  std::optional<std::string> source;
  std::optional<Crs> crs;
  bool crs_incomplete = false;
  bool zm_dropped = false;

  Dataset() = default;
  Dataset(std::string name, GeometryKind kind, std::vector<Field> fields);

  // Read access to the rows; never copies.
  const std::vector<Feature>& features() const { return *features_; }
  size_t size() const { return features_->size(); }

  // Write access: takes a private copy first when another holder shares the rows.
  std::vector<Feature>& features_mut();

  // Replaces the rows wholesale (readers that build a list then hand it over).
  void set_features(std::vector<Feature> rows);

  // Appends with id = last id + 1 (1 when empty), saturating.
  void push_feature(std::optional<Geometry> geometry, std::vector<Value> attrs);
  // Appends with id = highest id + 1, saturating; keeps the id hint.
  void add_feature(std::optional<Geometry> geometry, std::vector<Value> attrs);

  std::optional<size_t> field_index(std::string_view name) const;
  size_t ensure_field(std::string_view name, FieldType ty);

  geom::Extent extent() const;
  std::optional<std::pair<double, double>> field_range(size_t field, const Mask& mask) const;
  DistinctValues distinct_values(size_t field, const Mask& mask, size_t limit) const;

  // Marks dropped heights/measures and appends the reader note (0 does nothing).
  void note_zm_dropped(uint64_t count, std::vector<std::string>& notes);

  std::optional<uint64_t> id_hint() const { return id_hint_; }
  bool shares_rows_with(const Dataset& other) const { return features_ == other.features_; }
  // The shared row list itself, for holders that track it by identity.
  std::shared_ptr<const std::vector<Feature>> shared_rows() const { return features_; }

 private:
  void fit_attrs(std::vector<Value>& attrs) const;

  std::shared_ptr<std::vector<Feature>> features_ = std::make_shared<std::vector<Feature>>();
  std::optional<uint64_t> id_hint_;
};

}  // namespace tolvane::data
