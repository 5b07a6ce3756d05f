// Three small answers the data-adding commands ask while they add: whether a
// web address's extension says anything once TIFF names are set aside,
// whether a "crs" parameter applies to a file being listed, and how many
// raster bands a saved copy leaves out. No state, no failures.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "data/error.hpp"

namespace tolvane::engine::cmd::layer {

// The extension unchanged, except "tif", "tiff" and "geotiff" (exact case) give none.
std::optional<std::string> non_tiff_extension(std::optional<std::string> extension);

// The source's band count less those the copy keeps, never below 0; 0 when
// collecting them failed (the caller reports its own messages).
size_t bands_left_out(const std::expected<size_t, data::DataError>& kept, size_t band_count);

}  // namespace tolvane::engine::cmd::layer

namespace tolvane::engine::cmd::info {

// The "crs" text when it applies: for a path ending in ".zip" (the caller's
// finding) or a CityJSON file; none otherwise.
std::optional<std::string> crs_for_zip_or_cityjson(std::optional<std::string> crs, bool zip_path,
                                                   std::string_view path, std::string_view leading_text);

}  // namespace tolvane::engine::cmd::info
