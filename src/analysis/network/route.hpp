// The shortest route between two points over the lines of one line layer:
// segment ends joined at 1e-7 degree, the route's ends snapped to the nearest
// point of the network, Dijkstra over ellipsoidal lengths scaled by an
// optional cost field.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.hpp"

namespace tolvane::analysis::network {

struct Route {
  std::vector<std::pair<double, double>> points;  // start to end, longitude and latitude
  std::vector<size_t> features;                   // feature positions along the route
  double length = 0;                              // metres
  double cost = 0;
  uint64_t omitted = 0;  // segments left out for invalid coordinates
};

std::expected<Route, std::string> route_on_network(const data::Dataset& ds, const std::vector<size_t>& rows,
                                                   std::pair<double, double> start, std::pair<double, double> end,
                                                   std::optional<size_t> cost_field, double snap_distance);

}  // namespace tolvane::analysis::network
