// The small value records of a map's view: the camera, the projection setting
// and saved bookmarks. A camera is only trusted after normalize_camera: bearing
// in (-180, 180], res in [1e-4, 1.6e5], pitch 0 or [1e-6, 85], centre inside the
// Web Mercator world (x up to half a world further on each side).
#pragma once

#include <array>
#include <string>
#include <vector>

namespace tolvane::map {

struct Camera {
  std::array<double, 2> center{0.0, 2000000.0};
  double res = 30000.0;
  double bearing = 0.0;
  double pitch = 0.0;

  friend bool operator==(const Camera&, const Camera&) = default;
};

// WebMercator and Globe share coordinates; Custom holds a preset or CRS text
// that may not build, in which case the view behaves as WebMercator.
struct ProjectionSetting {
  enum class Kind : uint8_t { WebMercator, Globe, Custom };
  Kind kind = Kind::WebMercator;
  std::string text;  // only for Custom

  static ProjectionSetting web_mercator() { return {}; }
  static ProjectionSetting globe() { return {Kind::Globe, {}}; }
  static ProjectionSetting custom(std::string t) { return {Kind::Custom, std::move(t)}; }

  friend bool operator==(const ProjectionSetting&, const ProjectionSetting&) = default;
};

struct Bookmark {
  std::string name;
  Camera camera;
  std::string description;
};

inline constexpr double kWebMercatorRadius = 6378137.0;
inline constexpr double kMaxCenterX = 30056262.514183864;
inline constexpr double kMaxCenterY = 20037508.342789244;

void normalize_camera(Camera& c);

// "mercator", "globe", or the Custom text: the key of projected caches.
std::string projection_id(const ProjectionSetting& p);
// "Web Mercator", "Globe", or the Custom text.
std::string projection_display_name(const ProjectionSetting& p);

}  // namespace tolvane::map
