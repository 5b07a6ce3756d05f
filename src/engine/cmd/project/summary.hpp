// "info.project": one JSON object describing the open project and its active
// map, and the layer and table entries it lists. Never fails: missing parts
// are null or empty.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/command_spec.hpp"
#include "geom/extent.hpp"

namespace tolvane::map {
struct Layer;
struct Map;
struct LayerGroup;
}  // namespace tolvane::map
namespace tolvane::data {
class Dataset;
}
namespace tolvane::engine {
struct TableFile;
}

namespace tolvane::engine::cmd::project {

// "NAME (Type)" per field, in field order.
nlohmann::json field_list(const data::Dataset& ds);
// [west, south, east, north] rounded to 6 decimals; null for an empty or NaN box.
nlohmann::json extent_json(const geom::Extent& box);
nlohmann::json group_json(const map::LayerGroup& g);
// Nothing when the name does not hold the (lower-cased) filter.
std::optional<nlohmann::json> layer_summary(const map::Layer& layer, const map::Map& m,
                                            const std::optional<std::string>& filter,
                                            bool include_fields);
std::optional<nlohmann::json> table_summary(const TableFile& t, const std::optional<std::string>& filter,
                                            bool include_fields);

CommandResult info_project(Session& s, const nlohmann::json& params);

}  // namespace tolvane::engine::cmd::project
