// Parameter readers and point values the surface tools (IDW, kriging,
// kernel density) share.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/tool.hpp"
#include "geom/extent.hpp"

namespace tolvane::data::raster {
struct RasterData;
}

namespace tolvane::analysis {

// Present, not null and not a blank text.
bool is_given(const nlohmann::json& params, std::string_view key);
// A finite number given as JSON or as a decimal text; none otherwise.
std::optional<double> get_f64(const nlohmann::json& params, std::string_view key);
// "xmin,ymin,xmax,ymax" as a text or a list of four numbers; none when absent
// or blank. The box must have a positive width and height.
std::expected<std::optional<geom::Extent>, std::string> extent_param(const nlohmann::json& params);

namespace surface {

// A feature's value at the field: numbers, numeric texts and booleans.
std::optional<double> feature_value(const data::Feature& f, size_t field);
// The "extent" text in degrees, else the points' box, widened where it is flat.
std::expected<geom::Extent, std::string> degree_box(const nlohmann::json& params, const geom::Extent& points_box);
// One raster output holding a band of the raster as GeoTIFF.
std::expected<OutputItem, std::string> raster_item(const data::raster::RasterData& raster, size_t band,
                                                   const std::string& name);

}  // namespace surface
}  // namespace tolvane::analysis
