#include "map/view_records.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::map {

void normalize_camera(Camera& c) {
  if (!std::isfinite(c.bearing)) {
    c.bearing = 0;
  } else {
    double r = std::fmod(c.bearing, 360.0);
    if (r < 0) r += 360.0;
    if (r > 180.0) r -= 360.0;
    // fmod(-180) + 360 = 180 already; keep (-180, 180] exact.
    if (r == -180.0) r = 180.0;
    c.bearing = r;
  }
  if (!std::isfinite(c.res)) c.res = 30000.0;
  c.res = std::clamp(c.res, 0.0001, 160000.0);
  if (!std::isfinite(c.pitch) || c.pitch < 1e-6) {
    c.pitch = 0;
  } else {
    c.pitch = std::min(c.pitch, 85.0);
  }
  if (!std::isfinite(c.center[0]) || !std::isfinite(c.center[1])) c.center = {0.0, 0.0};
  c.center[0] = std::clamp(c.center[0], -kMaxCenterX, kMaxCenterX);
  c.center[1] = std::clamp(c.center[1], -kMaxCenterY, kMaxCenterY);
}

std::string projection_id(const ProjectionSetting& p) {
  switch (p.kind) {
    case ProjectionSetting::Kind::WebMercator: return "mercator";
    case ProjectionSetting::Kind::Globe: return "globe";
    case ProjectionSetting::Kind::Custom: return p.text;
  }
  return "mercator";
}

std::string projection_display_name(const ProjectionSetting& p) {
  switch (p.kind) {
    case ProjectionSetting::Kind::WebMercator: return "Web Mercator";
    case ProjectionSetting::Kind::Globe: return "Globe";
    case ProjectionSetting::Kind::Custom: return p.text;
  }
  return "Web Mercator";
}

}  // namespace tolvane::map
