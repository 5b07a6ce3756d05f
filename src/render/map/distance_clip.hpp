// View clipping by distance: features whose nearest box point lies farther
// than the reach from the view centre (great-circle distance on a sphere of
// the Earth's mean radius) are hidden before any symbol work.
#pragma once

#include <cstdint>
#include <vector>

#include "data/dataset.hpp"

namespace tolvane::render {

struct Horizon {
  double lon = 0, lat = 0;  // the view centre, degrees
  double reach = 0;         // metres
};

// Haversine distance in metres between two longitude/latitude points.
double haversine_metres(double lon1, double lat1, double lon2, double lat2);

// Turns off the mask entries of features beyond the reach (and of features
// without a geometry or with an empty box); the features are in degrees.
void clip_by_distance(std::vector<uint8_t>& mask, const data::Dataset& table, const Horizon& h);

}  // namespace tolvane::render
