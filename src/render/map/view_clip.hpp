// Geometry cut to what a globe or a tilted view can show before it is
// projected: on the globe, runs follow the flat map's straight lines in small
// steps and are cut at the horizon, and a ring cut there is closed along the
// horizon's edge; in a tilted view, runs are cut where the ground comes nearer
// to the eye than a twentieth of the focal length. Results are in logical pixels.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "data/geometry/geometry.hpp"
#include "render/map/view.hpp"

namespace tolvane::render {

struct ScreenRun {
  std::vector<std::pair<double, double>> points;
  bool closed = false;
};

// `run` is in Web Mercator metres and holds only finite points.
std::vector<ScreenRun> globe_screen_runs(const map::GlobeCamera& g, std::span<const data::Point> run, bool closed);

// `run` is in map units; `v` must be tilted (view_tilt answers).
std::vector<ScreenRun> tilted_screen_runs(const RenderView& v, std::span<const data::Point> run, bool closed);

}  // namespace tolvane::render
