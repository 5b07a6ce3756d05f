// The coordinate reference system value carried by every dataset, layer and
// view. Epsg is never made for 4326 or 3857; those are Wgs84 and WebMercator.
// Custom indexes the process-wide registry of definitions added at run time.
// The member functions live in data/crs/*.cpp; include data/crs/projection.hpp
// to call projection().
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::data {

namespace crs {
class Projection;
}

struct Crs {
  enum class Kind : uint8_t { Wgs84, WebMercator, Epsg, Custom };
  Kind kind = Kind::Wgs84;
  uint32_t code = 0;  // EPSG code (16-bit range) for Epsg, registry index for Custom

  static constexpr Crs wgs84() { return Crs{Kind::Wgs84, 0}; }
  static constexpr Crs web_mercator() { return Crs{Kind::WebMercator, 0}; }
  static constexpr Crs epsg(uint16_t c) { return Crs{Kind::Epsg, c}; }
  static constexpr Crs custom(uint32_t index) { return Crs{Kind::Custom, index}; }

  friend constexpr bool operator==(const Crs&, const Crs&) = default;

  // "EPSG:n", or the label of a registered definition.
  std::string code_text() const;
  bool is_geographic() const;
  bool is_geocentric() const;
  // The name of the height unit when it is not the metre.
  std::optional<std::string> vertical_unit_name() const;
  // A registered definition naming a non-WGS 84 ellipsoid without a datum shift.
  bool datum_shift_missing() const;

  // The transformer to and from WGS 84 longitude/latitude, or an error text.
  std::expected<crs::Projection, std::string> projection() const;

  // Codes, URNs, CRS84, VN-2000 names, PROJ strings (checked, then
  // registered) and WKT; an error text meant for the user otherwise.
  static std::expected<Crs, std::string> parse(std::string_view text);

  // OGC WKT1 for .prj files and file headers; none when it can't be written faithfully.
  std::optional<std::string> to_wkt() const;
};

}  // namespace tolvane::data
