#include "data/formats/gpx/point.hpp"

#include <cmath>

#include "data/text.hpp"

namespace tolvane::data::gpx {

std::optional<std::pair<double, double>> point_lon_lat(const pugi::xml_node& node) {
  if (node.type() != pugi::node_element) return std::nullopt;
  auto read = [&](const char* name) -> std::optional<double> {
    pugi::xml_attribute a = node.attribute(name);
    if (!a) return std::nullopt;
    return text::parse_number(text::trim(a.value()));
  };
  auto lon = read("lon");
  auto lat = read("lat");
  if (!lon || !lat) return std::nullopt;
  if (!(std::fabs(*lon) <= 180) || !(std::fabs(*lat) <= 90)) return std::nullopt;
  return std::pair{*lon, *lat};
}

}  // namespace tolvane::data::gpx
