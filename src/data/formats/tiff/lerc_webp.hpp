// WebP (compression 50001) and LERC (34887, optionally inside deflate or
// Zstandard) chunks of a TIFF.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tolvane::data::tiff {

std::expected<std::vector<uint8_t>, std::string> webp_decode(std::span<const uint8_t> data, uint32_t width,
                                                             uint32_t rows, int components);

// lerc_type: 0 Int8, 1 UInt8, 2 Int16, 3 UInt16, 4 Int32, 5 UInt32, 6 Float32, 7 Float64.
std::expected<std::vector<uint8_t>, std::string> lerc_decode_chunk(std::span<const uint8_t> blob, uint32_t width,
                                                                   uint32_t rows, int depth, unsigned lerc_type,
                                                                   size_t bytes_per_sample);

}  // namespace tolvane::data::tiff
