// The coordinate reference system value carried by every dataset, layer and
// view. Epsg is never made for 4326 or 3857; those are Wgs84 and WebMercator.
// Custom indexes the process-wide registry of definitions added at run time.
#pragma once

#include <cstdint>

namespace tolvane::data {

struct Crs {
  enum class Kind : uint8_t { Wgs84, WebMercator, Epsg, Custom };
  Kind kind = Kind::Wgs84;
  uint32_t code = 0;  // EPSG code (16-bit range) for Epsg, registry index for Custom

  static constexpr Crs wgs84() { return Crs{Kind::Wgs84, 0}; }
  static constexpr Crs web_mercator() { return Crs{Kind::WebMercator, 0}; }
  static constexpr Crs epsg(uint16_t c) { return Crs{Kind::Epsg, c}; }
  static constexpr Crs custom(uint32_t index) { return Crs{Kind::Custom, index}; }

  friend constexpr bool operator==(const Crs&, const Crs&) = default;
};

}  // namespace tolvane::data
