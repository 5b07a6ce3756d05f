// What a tool is told of the map it runs on: the projection's name, the
// projection itself (none for Web Mercator or a text that does not build)
// and the metres in one of its units. Nothing for a map shown as a globe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "map/projection/map_projection.hpp"
#include "map/view_records.hpp"

namespace tolvane::engine::cmd::gp {

struct ProjectionAnswer {
  std::string name;
  std::shared_ptr<const map::MapProjection> projection;
  double unit_scale = 1;
};

std::optional<ProjectionAnswer> projection_answer(const map::ProjectionSetting& setting);
// Longitude and latitude in the map's coordinates, in metres.
std::optional<std::pair<double, double>> answer_lon_lat_to_map(const ProjectionAnswer& a, double lon, double lat);
// Metres per unit of a PROJ text ("+to_meter=", else "+units="); 1 when it
// gives none or the length is not a positive number.
double unit_length_of(std::string_view proj_text);

}  // namespace tolvane::engine::cmd::gp
