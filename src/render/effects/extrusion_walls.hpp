// The walls of an extruded polygon as they appear on screen: each outline
// edge stands up as a quadrilateral under the view's pitch, walls facing away
// from the eye can be left out, each is shaded by a fixed light, and the list
// comes sorted far to near so that painting it in order hides what is behind.
// Points are view pixels relative to the view centre, y down.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace tolvane::render::effects {

struct ScreenPoint {
  double x = 0, y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

using ScreenRing = std::vector<ScreenPoint>;

struct WallFace {
  // Bottom of the edge's start, bottom of its end, top of its end, top of its start (screen pixels).
  std::array<ScreenPoint, 4> corners;
  double depth = 0;         // mean ground y of the edge; smaller is farther
  double shade = 0.8;       // factor for the wall colour
  double second_shade = 0.8;
};

std::vector<WallFace> extrusion_walls(double view_width, double view_height, double pitch,
                                      std::span<const ScreenRing> outer, std::span<const ScreenRing> inner,
                                      double height, bool cull, bool shade);

struct GroundProjection {
  std::vector<ScreenPoint> points;
  bool clipped = false;  // a point could not be shown; it and all after it were dropped
};

GroundProjection project_ground_points(std::span<const ScreenPoint> points, double view_width, double view_height,
                                       double pitch);

}  // namespace tolvane::render::effects
