// Decompressors for TIFF chunks, all over byte spans so that they can be
// driven by any bytes: deflate (zlib), Zstandard, LZW and PackBits by hand,
// and the two predictors. Output never grows past the expected size.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tolvane::data::tiff {

// Each returns the decoded bytes (at most `limit`) or the reason it failed.
std::expected<std::vector<uint8_t>, std::string> inflate_bytes(std::span<const uint8_t> in, size_t limit);
std::expected<std::vector<uint8_t>, std::string> zstd_bytes(std::span<const uint8_t> in, size_t limit);
std::expected<std::vector<uint8_t>, std::string> packbits_bytes(std::span<const uint8_t> in, size_t limit);
// Strict LZW: a bad code is an error; a stream without its end code is accepted.
std::expected<std::vector<uint8_t>, std::string> lzw_bytes(std::span<const uint8_t> in, size_t limit);
// Lenient LZW: keeps whatever decoded before a bad code; never fails.
std::vector<uint8_t> lzw_decode_lenient(std::span<const uint8_t> in, size_t limit);

// Horizontal differencing undone in place, row by row; samples in host order.
void undo_horizontal_predictor(std::span<uint8_t> data, size_t row_bytes, int samples_per_pixel,
                               int bytes_per_sample);
// The floating-point predictor undone in place (bytes of each row reordered back).
void undo_float_predictor(std::span<uint8_t> data, size_t row_bytes, int samples_per_pixel,
                          int bytes_per_sample, bool little_endian_host = true);

// Compression 8 at the given level, as a zlib stream.
std::vector<uint8_t> deflate_bytes(std::span<const uint8_t> in, int level);

}  // namespace tolvane::data::tiff
