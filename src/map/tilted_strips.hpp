// The ground a pitched view shows, cut into at most eight depth bands from
// the bottom of the view to the far limit. Each band is drawn as a flat,
// north-up picture at a resolution suited to its depth and then laid into the
// tilted view: the far part of a strongly pitched view is drawn coarser
// rather than larger. A flat view gives one strip that is the view itself.
#pragma once

#include <vector>

namespace tolvane::map {

struct Camera;

struct TiltStrip {
  double near_factor = 1;  // depth of the near edge, margin included, / focal length
  double far_factor = 1;
  double center_x = 0, center_y = 0;  // map point at the middle of the picture
  double resolution = 1;              // map units per pixel of the picture
  double bearing = 0, pitch = 0;      // 0 for strips of a pitched view
  double pixel_width = 0, pixel_height = 0;
};

// Ordered from the nearest (bottom of the view) to the farthest.
std::vector<TiltStrip> tilted_strips(const Camera& camera, double w, double h);

}  // namespace tolvane::map
