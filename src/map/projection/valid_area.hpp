// Where a view projection can be trusted, in longitude/latitude degrees, and
// small lookups around it: numeric PROJ parameters, the seam margin kept
// clear at a latitude, and the unknown-EPSG message.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::map {

struct ValidArea {
  enum class Kind : uint8_t { Everywhere, Box, Cap, Strip };
  Kind kind = Kind::Everywhere;
  // Box: min lon, min lat, max lon, max lat. Cap: radius, centre lon, centre lat.
  // Strip: central meridian, half width.
  std::array<double, 4> v{};

  static ValidArea everywhere() { return {}; }
  static ValidArea box(double min_lon, double min_lat, double max_lon, double max_lat) {
    return {Kind::Box, {min_lon, min_lat, max_lon, max_lat}};
  }
  static ValidArea cap(double radius, double lon, double lat) { return {Kind::Cap, {radius, lon, lat, 0}}; }
  static ValidArea strip(double central, double half_width) { return {Kind::Strip, {central, half_width, 0, 0}}; }

  static ValidArea for_projection(std::optional<std::string_view> preset, std::string_view proj_text,
                                  double central_meridian, double lat_0, double prime_meridian);
  bool contains(double lon, double lat) const;
};

using SeamMargins = std::array<double, 37>;

namespace projection {
std::optional<double> numeric_param(std::string_view proj_text, std::string_view key);
std::string unknown_epsg_message(std::string_view code_text);
// Shortest decimal that reads back the same, no exponent, no trailing ".0".
std::string number_text(double v);
}  // namespace projection

double seam_margin_at(const SeamMargins& margins, double latitude);

}  // namespace tolvane::map
