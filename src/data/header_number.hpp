// Numbers written as text in raster headers (ASCII grids, GeoTIFF text tags,
// Zarr attributes) and Esri XML coordinate-system definitions. Whole numbers
// stay exact as 128-bit integers; everything else reads as a 64-bit float.
// Distinct from text::parse_number, which reads one whole decimal float.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "data/error.hpp"

namespace tolvane::data {

namespace text {

using HeaderNumber = std::variant<__int128, double>;

// Trims, then an integer when the text is (signed) digits that fit in 128
// bits, else a float in the usual decimal syntax (inf, infinity, nan too).
std::optional<HeaderNumber> parse_header_number(std::string_view s);

}  // namespace text

namespace xml {

// The unsigned 32-bit number written after the first "<name>" start tag.
std::optional<uint32_t> element_number(std::string_view text, std::string_view name);

}  // namespace xml

namespace ascii_grid {

// Opening an ASCII grid whose bytes are not valid UTF-8.
DataError not_text_error();

}  // namespace ascii_grid
}  // namespace tolvane::data
