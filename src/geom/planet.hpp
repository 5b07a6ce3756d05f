// The twelve worlds a map can be placed on. A map on another body keeps
// longitude/latitude and a Web Mercator sphere of the body's size; Earth
// measures are scaled to it by the body's mean radius.
#pragma once

#include <span>
#include <string_view>

namespace tolvane::geom::planet {

struct Body {
  std::string_view name;          // lower case
  std::string_view display_name;
  double radius = 0;              // equatorial, metres
  double inverse_flattening = 0;  // 0 for a sphere
};

std::span<const Body> bodies();

// Unknown, empty or over-long (more than 15 bytes) names give Earth.
const Body& by_name(std::string_view text);

double scale_length(const Body& body, double metres);
double scale_area(const Body& body, double square_metres);

}  // namespace tolvane::geom::planet
