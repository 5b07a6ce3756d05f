// The small value records of a map's view: the camera (its arithmetic lives
// in camera.hpp), the projection setting and saved bookmarks. A camera is only
// trusted after Camera::normalize: bearing in (-180, 180], res in [1e-4, 1.6e5],
// pitch 0 or [1e-6, 85], centre inside the widened Web Mercator world.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "map/camera.hpp"

namespace tolvane::map {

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

// "mercator", "globe", or the Custom text: the key of projected caches.
std::string projection_id(const ProjectionSetting& p);
// "Web Mercator", "Globe", or the Custom text.
std::string projection_display_name(const ProjectionSetting& p);

}  // namespace tolvane::map
