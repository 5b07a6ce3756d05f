// The globe view: the Earth as the unit sphere seen from an eye five Earth
// radii above the camera's centre, tilted away from the top of the screen by
// the pitch. A GlobeCamera is built once per drawing from a Camera (centre in
// Web Mercator metres) and the view size; every conversion after that is a
// few dot products. Points on or beyond the horizon have no screen position.
#pragma once

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace tolvane::map {

struct Camera;

using Vec3 = std::array<double, 3>;

struct GlobeCamera {
  Vec3 P{}, E{}, N{};      // look-at point and its east and north unit vectors
  Vec3 R0{}, U0{};         // screen-right and screen-up directions on the ground
  Vec3 C{};                // the eye
  double D = 6;            // eye distance from the Earth's centre, Earth radii
  Vec3 C_hat{};            // C / D
  Vec3 U_prime{};          // C_hat x R0: with R0 and C_hat the frame the eye sits in at (0, 0, D)
  Vec3 F{}, S{}, T{};      // viewing direction, screen right, screen up, in the frame
  double rpx = 1;          // globe radius in pixels
  double f = 5;            // focal length in pixels
  double cx = 0, cy = 0;   // screen centre
  double half_width = 0;   // silhouette half-width
  double half_height = 0;  // silhouette half-height
  double middle_y = 0;     // screen y of the silhouette's middle
};

GlobeCamera globe_camera(const Camera& camera, double w, double h);

// Dragging on the globe by (dx, dy) pixels (y down): the ground under the
// pointer follows it, the longitude wraps across the antimeridian and the
// ground resolution stays the same. Nothing happens for non-finite input.
void pan_on_globe(Camera& camera, double dx, double dy);

// Shows a longitude/latitude box: boxes up to 100 x 70 degrees as on the flat
// map, larger ones as the whole globe filling 88 % of the smaller side.
void fit_globe_box(Camera& camera, double west, double south, double east, double north, double w, double h);

namespace globe {

Vec3 unit_vector(double lon_deg, double lat_deg);
// Frame components (along R0, U', C_hat) of a world vector.
Vec3 to_frame(const GlobeCamera& g, const Vec3& q);

std::optional<std::pair<double, double>> lon_lat_to_screen(const GlobeCamera& g, double lon, double lat);
// The same for a unit vector already on the sphere.
std::optional<std::pair<double, double>> unit_to_screen(const GlobeCamera& g, const Vec3& q);
// A frame point (as horizon_arc gives) to the screen, without the horizon test.
std::pair<double, double> frame_to_screen(const GlobeCamera& g, const Vec3& q);
std::optional<std::pair<double, double>> screen_to_lon_lat(const GlobeCamera& g, double x, double y);
bool box_may_be_visible(const GlobeCamera& g, double west, double south, double east, double north);
// The frame points strictly between two horizon points given by their
// (R0, U') components, the short way round.
std::vector<Vec3> horizon_arc(const GlobeCamera& g, std::pair<double, double> a, std::pair<double, double> b);
std::vector<Vec3> great_circle_points(const Vec3& a, const Vec3& b, double step);

}  // namespace globe
}  // namespace tolvane::map
