#include "data/formats/geojson/schema.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

namespace tolvane::data {

std::optional<FieldType> json_value_kind(const nlohmann::json& value) {
  using vt = nlohmann::json::value_t;
  switch (value.type()) {
    case vt::null: return std::nullopt;
    case vt::boolean: return FieldType::Boolean;
    case vt::number_integer: return FieldType::Integer;
    case vt::number_unsigned:
      return value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX) ? FieldType::Integer : FieldType::Double;
    case vt::number_float: return FieldType::Double;
    default: return FieldType::Text;
  }
}

size_t SchemaBuilder::observe_kind(std::string_view name, std::optional<FieldType> kind) {
  auto it = index_.find(name);
  if (it == index_.end()) {
    size_t pos = names_.size();
    names_.emplace_back(name);
    kinds_.push_back(kind);
    index_.emplace(std::string(name), pos);
    return pos;
  }
  size_t pos = it->second;
  std::optional<FieldType>& stored = kinds_[pos];
  if (!kind || stored == kind) return pos;
  if (!stored) {
    stored = kind;
  } else if ((*stored == FieldType::Integer && *kind == FieldType::Double) ||
             (*stored == FieldType::Double && *kind == FieldType::Integer)) {
    stored = FieldType::Double;
  } else {
    stored = FieldType::Text;
  }
  return pos;
}

void SchemaBuilder::merge(const SchemaBuilder& other) {
  for (size_t i = 0; i < other.names_.size(); ++i) observe_kind(other.names_[i], other.kinds_[i]);
}

std::vector<Field> SchemaBuilder::fields() const {
  std::vector<Field> out;
  out.reserve(names_.size());
  for (size_t i = 0; i < names_.size(); ++i) out.push_back(Field{names_[i], kinds_[i].value_or(FieldType::Text), {}});
  return out;
}

void SchemaBuilder::clear() {
  names_.clear();
  kinds_.clear();
  index_.clear();
}

Value conform_to(Value value, FieldType type) {
  if (type == FieldType::Double) {
    if (const auto* i = value.as_int()) return Value{static_cast<double>(*i)};
  } else if (type == FieldType::Text) {
    if (value.as_int() || value.as_float() || value.as_bool()) return Value{value.fmt()};
  }
  return value;
}

GeometryKind geometry_kind_of(const Geometry& g) {
  switch (g.index()) {
    case 0:
    case 1: return GeometryKind::Point;
    case 2: return GeometryKind::Polyline;
    default: return GeometryKind::Polygon;
  }
}

GeometryKind majority_kind(const Dataset& dataset) {
  uint64_t points = 0, lines = 0, polygons = 0;
  for (const Feature& f : dataset.features()) {
    if (!f.geometry) continue;
    switch (geometry_kind_of(*f.geometry)) {
      case GeometryKind::Point: ++points; break;
      case GeometryKind::Polyline: ++lines; break;
      default: ++polygons; break;
    }
  }
  if (points + lines + polygons == 0) return GeometryKind::Table;
  if (polygons >= std::max(points, lines)) return GeometryKind::Polygon;
  if (lines >= points) return GeometryKind::Polyline;
  return GeometryKind::Point;
}

}  // namespace tolvane::data
