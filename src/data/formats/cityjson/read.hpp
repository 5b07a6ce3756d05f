// CityJSON 1.1 and 2.0 city models as 2D layers: one layer per City Object
// type and geometry family, solids and surfaces drawn as their footprints,
// each row carrying id, type, parent, lod, the attributes and z_min, z_max and
// height so that an extrusion can stand the footprints up again.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/crs/crs.hpp"
#include "data/error.hpp"
#include "data/io/imported_layer.hpp"

namespace tolvane::data::cityjson {

// The path ends in ".city.json", ASCII case ignored.
bool is_cityjson_path(std::string_view path);
// Recognition by content: an object naming "CityObjects" whose "type" is "CityJSON".
bool looks_like_cityjson(std::string_view text);

// `crs` is the user's system; with `crs_only_when_unnamed` it is a default
// that yields to a system the model names and the program knows.
std::expected<std::vector<io::ImportedLayer>, DataError> read_city_model(std::string_view name, std::string_view bytes,
                                                                         std::optional<Crs> crs,
                                                                         bool crs_only_when_unnamed);

// The layers' base name: the file's base name without ".json" and ".city".
std::string model_name(std::string_view name);

}  // namespace tolvane::data::cityjson
