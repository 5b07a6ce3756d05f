// Small routines single commands rely on: parameter and name tests, the
// operand reader of field calculations, template lookup, layers read whole
// before a share, and the test of a tool's output against the project file.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/raster/raster_data.hpp"
#include "map/design.hpp"
#include "map/map.hpp"

namespace tolvane::engine::cmd {

// A JSON number, finite and above 0.
bool is_positive_number(const nlohmann::json& v);
// Every character a letter or digit of any script, or "_".
bool is_field_name(std::string_view name);

// One operand of a calculation: a quoted text, a finite number, or a field
// (by index; !name! and "name" as well, ASCII case ignored).
using Operand = std::variant<std::string, double, size_t>;
std::expected<Operand, std::string> parse_operand(std::string_view operand, const data::Dataset& fields);

// The first template of that name, ASCII case ignored.
const map::FeatureTemplate* find_template(std::span<const map::FeatureTemplate> templates, std::string_view name);

// Every raster's data type is exactly "UInt8" (true for none).
bool all_uint8(std::span<const data::raster::RasterData* const> rasters);

// The box of these layers of the active map (the first map when the active
// index is past the end; nothing without maps).
geom::Extent combined_extent(const std::vector<map::Map>& maps, size_t active, std::span<const uint32_t> ids);

// A parameter given as a string or a number, as text.
std::optional<std::string> param_as_text(const nlohmann::json& params, std::string_view key);

// Visible vector layers with a source of their own get their whole table
// before a share is built; the first error stops the run.
std::optional<std::string> read_layers_whole(std::span<map::Layer> layers);

// The output path is the open project's file or the package it came from.
bool is_project_file(std::string_view output, const std::optional<std::string>& project,
                     const std::optional<std::string>& package);

// A connection browse listing: at most 500 nodes, `truncated` when the
// source had more; `matched` is left for the listings that count matches.
struct NodeListing {
  std::vector<nlohmann::json> children;
  bool truncated = false;
  std::optional<uint64_t> matched;
};
// Bucket names checked by `clean` (refused ones do not count) and turned into
// nodes by `node`; names past the 501st accepted one are not looked at.
NodeListing bucket_listing(const std::function<std::optional<std::string>()>& next_candidate,
                           const std::function<std::optional<std::string>(std::string_view)>& clean,
                           const std::function<nlohmann::json(const std::string&)>& node);

// "{layer}: {message}".
std::string with_layer_name(std::string_view layer, std::string_view message);

}  // namespace tolvane::engine::cmd
