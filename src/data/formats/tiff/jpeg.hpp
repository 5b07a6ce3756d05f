// JPEG chunks of a TIFF (compression 7) through libjpeg: the file's shared
// tables first, then the chunk's own stream. YCbCr data comes out as RGB.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tolvane::data::tiff {

std::expected<std::vector<uint8_t>, std::string> jpeg_decode(std::span<const uint8_t> tables,
                                                             std::span<const uint8_t> data, uint32_t width,
                                                             uint32_t rows, int components, bool ycbcr);

}  // namespace tolvane::data::tiff
