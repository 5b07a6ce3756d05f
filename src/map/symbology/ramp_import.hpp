// Colour ramps brought from other tools' files: the own ramp file (JSON
// records), QGIS style XML, GDAL colour-relief text and GMT palettes. One
// file gives 1 to 1000 custom ramps or one error text; nothing of a failing
// file is kept. Text files are read to at most 100,000 lines and XML to at
// most 100,000 nodes; document type definitions are refused.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "map/ramp_formats.hpp"
#include "map/symbology/custom_ramp.hpp"

namespace tolvane::map::ramps {

enum class ColourModel : uint8_t { Rgb, Hsv };

using ValueColour = std::pair<double, Rgba>;

// The format (parse_format, detect_format) comes from ramp_formats.hpp.
std::expected<std::vector<CustomRamp>, std::string> import_file(
    std::string_view text, std::optional<std::string_view> file_name,
    std::optional<RampFileFormat> format, std::optional<std::string_view> name,
    std::optional<RampKind> kind);

// Every element a CustomRampFile record made a ramp; the first error ends it.
std::expected<std::vector<CustomRamp>, std::string> read_ramp_list(const nlohmann::json& array);

std::expected<CustomRamp, std::string> ramp_from_values(std::string_view name, RampKind kind,
                                                        std::vector<ValueColour> pairs);
// Each colour covers the values up to and including its own.
std::vector<ValueColour> discrete_steps(std::vector<ValueColour> pairs);

std::optional<Rgba> named_color(std::string_view word);
std::optional<std::array<ValueColour, 2>> gmt_line(std::string_view line, ColourModel model);
std::optional<Rgba> gmt_color(std::string_view word, ColourModel model);
Rgba triple_color(double a, double b, double c, ColourModel model);

}  // namespace tolvane::map::ramps
