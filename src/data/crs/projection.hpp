// The ready transformer between a coordinate system and WGS 84
// longitude/latitude in degrees. Immutable once built; copies share the
// library objects, which serialise their own calls, so a Projection may be
// used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "data/crs/crs.hpp"
#include "geom/sinusoidal.hpp"

namespace tolvane::data::crs {

namespace proj {
class Transformer;
}

using XY = std::pair<double, double>;

inline constexpr double kSphereRadius = 6378137.0;
inline constexpr double kMercatorMaxLatitude = 85.05112878;
inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;
inline constexpr double kMetresPerDegree = 111319.49079327358;

class Projection {
 public:
  enum class Kind : uint8_t { Identity, WebMercator, Proj, Sinusoidal };

  static Projection identity() { return Projection(Kind::Identity); }
  static Projection web_mercator() { return Projection(Kind::WebMercator); }
  static Projection library(std::shared_ptr<const proj::Transformer> t, bool geographic);
  static Projection sinusoidal(const geom::sinusoidal::Sinusoidal& s);

  Kind kind() const { return kind_; }
  bool geographic() const { return geographic_; }

  std::optional<XY> forward(double lon, double lat) const;
  std::optional<XY> inverse(double x, double y) const;
  std::optional<XY> from_web_mercator(double x, double y) const;

 private:
  explicit Projection(Kind k) : kind_(k) {}
  Kind kind_;
  bool geographic_ = false;
  std::shared_ptr<const proj::Transformer> transformer_;
  geom::sinusoidal::Sinusoidal sinusoidal_{};
};

// Process-wide cache by EPSG/WKID number; failures are remembered too.
std::shared_ptr<const Projection> cached_projection(uint32_t number);

// Metres per coordinate unit of an EPSG system; 1 when unknown.
double metres_per_unit(uint32_t code);

}  // namespace tolvane::data::crs
