// Well-known text geometry, with the optional EWKT "SRID=n;" prefix. Only x
// and y are kept; Z and M values are dropped and reported with a flag. An
// EMPTY geometry reads as no geometry, which is not an error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "data/geometry/geometry.hpp"

namespace tolvane::data::wkt {

struct WktGeometry {
  std::optional<Geometry> geometry;  // none for an empty geometry
  std::optional<int64_t> srid;
  bool zm_dropped = false;
};

std::expected<WktGeometry, std::string> read_geometry(std::string_view text);

}  // namespace tolvane::data::wkt
