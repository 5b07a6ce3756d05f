// Field typing of formats whose values carry their own JSON kind: fields in
// order of first appearance, each widened as values arrive (integer and real
// give real, any other mix gives text, nulls change nothing), and the values
// made to fit their field's final type afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/dataset.hpp"

namespace tolvane::data {

// The kind a JSON value gives a field; none for null.
std::optional<FieldType> json_value_kind(const nlohmann::json& value);

class SchemaBuilder {
 public:
  // The field position for the name; widens its kind by `kind` (none = null).
  size_t observe_kind(std::string_view name, std::optional<FieldType> kind);
  size_t observe(std::string_view name, const nlohmann::json& value) {
    return observe_kind(name, json_value_kind(value));
  }

  // Observes every field of `other` in its order, as if its values came here.
  void merge(const SchemaBuilder& other);

  // Fields with their final types (still no kind: Text).
  std::vector<Field> fields() const;
  size_t size() const { return names_.size(); }
  void clear();

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::string> names_;
  std::vector<std::optional<FieldType>> kinds_;
  std::unordered_map<std::string, size_t, Hash, std::equal_to<>> index_;
};

// A value made to fit its field's type: Int in a Double field becomes Float;
// Int, Float and Bool in a Text field become their display text; else unchanged.
Value conform_to(Value value, FieldType type);

// The kind of most geometries: polygons win ties, then lines; Table when none.
GeometryKind majority_kind(const Dataset& dataset);

// Kind of one geometry as a dataset kind.
GeometryKind geometry_kind_of(const Geometry& g);

}  // namespace tolvane::data
