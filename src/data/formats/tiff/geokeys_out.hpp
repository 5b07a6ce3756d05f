// GeoKeys for a raster's coordinate system, for the writers. EPSG-coded
// systems are written as their code; a system defined by PROJ text is
// written as user-defined keys only when the keys, read back, describe the
// same system; anything else is refused rather than written approximately.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/error.hpp"

namespace tolvane::data::tiff {

struct GeoKeys {
  std::vector<uint16_t> directory;
  std::vector<double> doubles;
  std::string ascii;
};

std::expected<GeoKeys, DataError> geokeys_from_proj(const Crs& crs);

// True when a PROJ text holds a parameter GeoKeys can't express.
bool proj_has_foreign_keys(std::string_view proj);
// Printable ASCII except "|", at most `max` characters.
std::string citation_text(std::string_view text, size_t max);

// Two PROJ texts give the same longitude/latitude (within 1e-9 degrees) for
// five test points; anything the projection library can't evaluate is not.
bool proj_equivalent(std::string_view a, std::string_view b);

}  // namespace tolvane::data::tiff
