// The projection a map view is shown in when its setting holds a projection
// text. Computed by the projection library, by the program's own formulas for
// five world projections, or by its own sinusoidal projection. A built
// projection is shared read-only; only its wrap-seam cell is filled, once,
// on first use. Built per thread through a small cache keyed by the text.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "data/geometry/geometry.hpp"
#include "geom/extent.hpp"
#include "geom/sinusoidal.hpp"
#include "map/projection/valid_area.hpp"
#include "map/projection/world.hpp"

namespace tolvane::data::crs::proj {
class Transformer;
}

namespace tolvane::map {

using XY = std::pair<double, double>;

struct WrapSeam {
  double longitude = 0;
  SeamMargins margins{};
};

class MapProjection {
 public:
  enum class Kind : uint8_t { Library, WorldTable, Sinusoidal };

  static std::expected<std::shared_ptr<const MapProjection>, std::string> build(std::string_view text);
  static std::shared_ptr<const MapProjection> cached(std::optional<std::string_view> text);

  Kind kind() const { return kind_; }
  const ValidArea& valid_area() const { return valid_area_; }
  double k() const { return k_; }
  double central_meridian() const { return central_meridian_; }

  std::optional<XY> forward(double lon, double lat) const;
  std::optional<XY> inverse(double x, double y) const;
  std::optional<XY> project_checked(double lon, double lat) const;
  double scale_factor_at(double x, double y) const;

  std::optional<double> seam_longitude_at(double latitude, double guess) const;
  std::optional<WrapSeam> seam_profile(double guess) const;
  const WrapSeam& wrap_seam() const;

  // Operations on the map's optional projection; none means Web Mercator.
  static geom::Extent project_bbox(const MapProjection* p, const geom::Extent& lon_lat_box);
  static std::optional<XY> forward_or_mercator(const MapProjection* p, double lon, double lat);
  static data::Geometry split_for_view(const MapProjection* p, const data::Geometry& lon_lat);
  // Nothing on success, else the message for the user.
  static std::optional<std::string> check_selection_outline(const MapProjection* p, std::span<const XY> outline);

  MapProjection() = default;
  MapProjection(const MapProjection&) = delete;
  MapProjection& operator=(const MapProjection&) = delete;

 private:
  Kind kind_ = Kind::Library;
  std::shared_ptr<const data::crs::proj::Transformer> library_;
  WorldProjection world_ = WorldProjection::Robinson;
  double radius_ = 6378137;
  geom::sinusoidal::Sinusoidal sinusoidal_{};
  ValidArea valid_area_;
  double k_ = 1;
  double central_meridian_ = 0;
  mutable std::once_flag seam_once_;
  mutable WrapSeam seam_;
};

namespace projection {
// A PROJ angle parameter read the way the library reads it, in degrees.
std::optional<double> proj_param_degrees(std::string_view proj_text, std::string_view key);
// Every point through the checked forward (or Web Mercator); failures become NaN.
data::Geometry project_geometry_for_view(const data::Geometry& g, const MapProjection* p);
std::optional<XY> web_mercator(double lon, double lat);
}  // namespace projection

}  // namespace tolvane::map
