// The one entry of the WKT reader: OGC WKT1, Esri WKT1 and WKT2 text to a
// Crs. Built-in values win (an EPSG authority, Web Mercator by any name, UTM
// zones of common datums, plain WGS 84); everything else becomes PROJ text
// registered as a run-time definition.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "data/crs/crs.hpp"

namespace tolvane::data::crs {

struct WktCrs {
  Crs crs;
  std::optional<std::string> note;  // a datum without a known conversion to WGS 84
};

namespace wkt {
std::expected<WktCrs, std::string> to_proj(std::string_view text);
}

}  // namespace tolvane::data::crs
