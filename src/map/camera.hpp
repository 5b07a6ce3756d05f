// The view a map is looked at through: centre, resolution, bearing, pitch,
// and the arithmetic on it. Every operation that writes a camera brings it
// back into range (bearing in (-180, 180], pitch 0 or 1e-6..85, resolution
// 0.0001..160000, centre inside the widened Web Mercator world), so
// non-finite input never survives. Pure arithmetic, no locks.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "geom/extent.hpp"

namespace tolvane::map {

class MapProjection;

struct Camera {
  std::array<double, 2> center{0, 2000000};  // map units of the active projection
  double res = 30000;                        // map units per screen pixel at the centre
  double bearing = 0;                        // degrees; 90 puts east at the top
  double pitch = 0;                          // degrees from looking straight down

  void normalize();
  // The globe shows res × cos(latitude) ground metres per pixel at its
  // centre, so on the globe the resolution range holds in those units: a
  // globe near a pole zooms out as far as one on the equator.
  void normalize_on_globe();
  // The largest `res` the globe allows at this camera's centre.
  double max_res_on_globe() const;

  std::pair<double, double> map_to_screen(double x, double y, double w, double h) const;
  std::optional<std::pair<double, double>> map_to_screen_checked(double x, double y, double w, double h) const;
  std::pair<double, double> screen_to_map(double px, double py, double w, double h) const;
  geom::Extent visible_extent(double w, double h) const;

  bool set_bearing(double b);
  bool set_pitch(double p);
  bool fit_box(const geom::Extent& box, double w, double h);
  void fit_lon_lat_box(const geom::Extent& box, double w, double h);
  void pan_pixels(double dx, double dy);
  void zoom_about(double factor, double px, double py, double w, double h);

  // What a camera built for a longitude/latitude needs of the map.
  struct MapAccess {
    std::function<std::optional<std::pair<double, double>>(double, double)> lon_lat_to_map;
    std::function<double(double, double)> ground_scale_at;
    std::array<double, 2> current_center{0, 0};
  };
  static Camera from_view(const MapAccess& map, double lon, double lat, double scale, double bearing, double pitch);

  friend bool operator==(const Camera& a, const Camera& b) {
    return a.center == b.center && a.res == b.res && a.bearing == b.bearing && a.pitch == b.pitch;
  }
};

struct FrameView {
  double lon = 0;
  double lat = 0;
  double scale = 0;
};

// The centre and scale a layout frame of the given size in millimetres needs
// to show a longitude/latitude box, for the map's projection (none: Web
// Mercator) and planetary body.
std::optional<FrameView> frame_view_for_box(const MapProjection* projection, std::string_view body,
                                            const geom::Extent& box, double width_mm, double height_mm);

}  // namespace tolvane::map
