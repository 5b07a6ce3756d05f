// Page compression: every codec a Parquet file may name except LZO.
// Decompression never makes more bytes than the page header promised.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "data/formats/parquet/metadata.hpp"

namespace tolvane::data::parquet {

// Exactly `size` bytes out, or a text saying why not.
std::expected<std::vector<uint8_t>, std::string> decompress(Codec codec, std::span<const uint8_t> in, size_t size);

std::vector<uint8_t> snappy_compress(std::span<const uint8_t> in);

}  // namespace tolvane::data::parquet
