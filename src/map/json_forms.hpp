// The fixed compact JSON forms of an attribute value and a geometry that the
// project file writes and the edit fingerprint hashes: "Null", {"Int":1},
// {"Float":1.0} (null when not finite), {"Text":".."}, {"Bool":true};
// {"Point":{"x":..,"y":..}}, "MultiPoint", "Line", "Polygon". No white space.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "data/geometry/geometry.hpp"
#include "data/value.hpp"

namespace tolvane::map::json_forms {

void write_value(const data::Value& v, std::string& out);
void write_geometry(const data::Geometry& g, std::string& out);
// Shortest text that reads back to the same double, always with a '.' or an exponent.
void write_float(double x, std::string& out);

std::expected<data::Value, std::string> read_value(const nlohmann::json& j);
std::expected<data::Geometry, std::string> read_geometry(const nlohmann::json& j);

}  // namespace tolvane::map::json_forms
