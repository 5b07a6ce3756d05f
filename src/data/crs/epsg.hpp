// EPSG (and Esri WKID) codes to PROJ.4 text. The general table is PROJ's
// own database (EPSG codes 2000 to 32766, asked first); the program's own
// table of further definitions follows. Lookups return views of text that
// lives until the process ends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "data/crs/crs.hpp"

namespace tolvane::data::crs {

struct EpsgRow {
  uint16_t code;
  std::string_view proj;
};

// Sorted by code, codes unique.
std::span<const EpsgRow> extra_epsg_table();

// The general table alone.
std::optional<std::string_view> general_epsg_text(uint16_t code);

// General table, then the extra table; an azimuthal equidistant text counts
// as absent when the library can't build that projection.
std::optional<std::string_view> proj_text_for_epsg(uint16_t code);

// Esri codes from PROJ's database (authority ESRI).
std::optional<std::string_view> proj_text_for_esri(uint32_t code);

std::optional<Crs> from_epsg_code(uint32_t code);

bool azimuthal_equidistant_supported();

std::string unsupported_epsg_message(uint32_t code);

}  // namespace tolvane::data::crs
