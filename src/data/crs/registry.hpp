// The process-wide registry of coordinate-system definitions that no EPSG
// code covers. An entry's index never changes and entries are never removed;
// an entry without GeoTIFF keys may be replaced once by the same PROJ text
// with keys. At most 1024 entries, of which at most 256 typed PROJ strings.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/crs/crs.hpp"

namespace tolvane::data::crs {

inline constexpr std::string_view kTypedProjLabel = "Custom PROJ";

struct CrsDefinition {
  std::string proj;   // PROJ.4 text; the entry's identity
  std::string label;  // the name shown for the system
  std::vector<uint16_t> geokeys;  // GeoTIFF key directory of the source file, else empty
  std::vector<double> geo_doubles;
  std::string geo_ascii;
};

std::expected<Crs, std::string> register_definition(CrsDefinition definition, bool typed);

// The entry behind a Custom value; none for other variants or unknown indexes.
std::shared_ptr<const CrsDefinition> registered_definition(const Crs& crs);

// Tokens beginning "+ellps=", "+datum=" or "+towgs84=", in order.
std::vector<std::string> datum_tokens(std::string_view proj_text);

}  // namespace tolvane::data::crs
