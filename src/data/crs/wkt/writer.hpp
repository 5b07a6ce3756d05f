// OGC WKT1 written for .prj files, GeoPackage spatial-reference rows and
// FlatGeobuf headers (Crs::to_wkt). WGS 84 and Web Mercator have fixed texts;
// other systems are rebuilt from their PROJ text, and a definition that
// can't be expressed faithfully (grid shifts, odd axes, unknown projection
// kinds) gives no text at all.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/crs/proj_text.hpp"

namespace tolvane::data::crs {

struct GeogcsParts {
  std::string name;
  std::string datum_name;
  std::string spheroid_name;
  double a = 0;
  double rf = 0;
  std::string towgs84;  // empty, or ",TOWGS84[...]"
  std::string prime_meridian_name;
  double prime_meridian = 0;
};

struct ProjectionParameter {
  std::string name;
  double value = 0;
};

struct EllipsoidAndShift {
  double a = 0;
  double b = 0;
  std::array<double, 7> shift{};
};

std::optional<EllipsoidAndShift> ellipsoid_and_shift(std::string_view proj_text);

namespace wkt {

extern const std::string_view WGS84_GEOGCS;
extern const std::string_view PSEUDO_MERCATOR_PROJCS;

std::string number_text(double v);
std::string quote(std::string_view text);
std::string geogcs_text(const GeogcsParts& parts, std::string_view trailing);

std::optional<std::pair<std::string, std::vector<ProjectionParameter>>> projection_parameters(
    const ProjParameterList& list, double unit_factor, const Crs& crs);

}  // namespace wkt
}  // namespace tolvane::data::crs
