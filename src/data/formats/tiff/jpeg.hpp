// JPEG chunks of a TIFF (compression 7) through libjpeg: the file's shared
// tables first, then the chunk's own stream. YCbCr data comes out as RGB.
// A stream whose header gives another size than the chunk's is refused before
// it is decoded; `stored_rows` is the full strip height a last strip's stream
// may keep (the rows past `rows` are dropped).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tolvane::data::tiff {

std::expected<std::vector<uint8_t>, std::string> jpeg_decode(std::span<const uint8_t> tables,
                                                             std::span<const uint8_t> data, uint32_t width,
                                                             uint32_t rows, uint32_t stored_rows, int components,
                                                             bool ycbcr);

}  // namespace tolvane::data::tiff
