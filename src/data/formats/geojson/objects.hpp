// GeoJSON geometry, Feature and FeatureCollection values to and from the data
// layer's types. Reading takes only x and y of a position; one bad position
// fails the whole geometry. Writing gives objects whose members sort by name.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/dataset.hpp"

namespace tolvane::data::geojson {

std::optional<Geometry> geometry_from_json(const nlohmann::json& value);
std::optional<std::pair<double, double>> position_from_json(const nlohmann::json& value);

// True when some position under "coordinates" (or a collection member's) has
// a number after its first two.
bool has_zm(const nlohmann::json& geometry);

nlohmann::json position_array(double x, double y);
nlohmann::json geometry_to_json(const Geometry& geometry);
nlohmann::json feature_to_json(const std::vector<Field>& fields, const Feature& feature);
nlohmann::json dataset_to_value(const Dataset& dataset);

nlohmann::json feature_to_value(const std::vector<Field>& fields, const Feature& feature);

}  // namespace tolvane::data::geojson
