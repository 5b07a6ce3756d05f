// What the format readers need of coordinate systems, behind one small seam:
// naming a system from text or an EPSG code, its code text, and a converter
// from its coordinates to longitude/latitude. Readers call only these, so the
// coordinate-system library can change underneath without touching them.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "data/crs/crs.hpp"

namespace tolvane::data::formats {

// Converts coordinates of one system to longitude/latitude degrees.
class LonLatConverter {
 public:
  virtual ~LonLatConverter() = default;
  // None when the point cannot be converted or the result is not finite.
  virtual std::optional<std::pair<double, double>> inverse(double x, double y) const = 0;
};

// A system named by an EPSG or CRS84 identifier text ("EPSG:2263", URN and
// OGC address forms); the error text when it names none.
std::expected<Crs, std::string> parse_crs_name(std::string_view name);

// The system of an EPSG code, or none when the code names no system.
std::optional<Crs> crs_from_epsg_code(uint32_t code);

// "EPSG:4326", "EPSG:3857", "EPSG:{code}", or a registered definition's name.
std::string crs_code_text(const Crs& crs);

// The converter to longitude/latitude, or the error text when it cannot be built.
std::expected<std::shared_ptr<const LonLatConverter>, std::string> lon_lat_converter(const Crs& crs);

// Registers a PROJ definition for the rest of the process (an identical one
// reuses its entry); the registry's error text when it refuses.
std::expected<Crs, std::string> register_definition(std::string_view proj_text, std::string_view display_name);

}  // namespace tolvane::data::formats
