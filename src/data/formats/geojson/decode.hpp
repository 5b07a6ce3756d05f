// Decodes one GeoJSON feature straight from its text into a geometry and
// attribute values, without building a JSON value tree. Semantics match
// reading the feature as a value: the last of repeated members wins, the
// properties are observed in ascending byte order of their names.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "data/formats/geojson/schema.hpp"
#include "data/json/cursor.hpp"

namespace tolvane::data::geojson {

struct DecodedFeature {
  bool has_geometry_member = false;  // present and not null
  std::optional<Geometry> geometry;  // set when the member decoded
  bool zm = false;
};

// False when the text is not one JSON value (with `max_depth` levels at most).
// Properties go to `schema`; their values are appended to `attrs` when given.
bool decode_feature(std::string_view raw, SchemaBuilder& schema, std::vector<std::pair<uint32_t, Value>>* attrs,
                    DecodedFeature& out, size_t max_depth);

// The texts of a feature's "properties" and "geometry" members (empty when
// absent; the last of repeated members wins). False when the text is not one
// JSON value; a value that is no object has neither member.
bool feature_members(std::string_view raw, std::string_view& properties, std::string_view& geometry,
                     size_t max_depth);

// Decodes a geometry value starting at the cursor (which must hold a valid value).
std::optional<Geometry> decode_geometry(json::Cursor& c, bool& zm, size_t depth);
// The same for a geometry whose whole text has already been read as one JSON
// value within the cursor's depth: its members are passed over without being
// checked again.
std::optional<Geometry> decode_checked_geometry(json::Cursor& c, bool& zm, size_t depth);

}  // namespace tolvane::data::geojson
