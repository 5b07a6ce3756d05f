// Byte access to PMTiles archives: local paths checked and read by range,
// and archive sections decompressed within fixed output caps.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::tiles::pmtiles {

enum class Compression : uint8_t { None = 0, Gzip = 1, Brotli = 2, Zstd = 3 };

using Bytes = std::vector<uint8_t>;

bool is_local_address(std::string_view address);
std::expected<void, std::string> check_local_path(std::string_view address);
std::expected<Bytes, std::string> read_local_range(std::string_view path, uint64_t offset, uint64_t length);

std::expected<Bytes, std::string> decompress(Compression compression, std::span<const uint8_t> bytes);
// gzip or zlib streams inflated up to 32 MiB; other bytes come back as they are.
std::expected<Bytes, std::string> maybe_gunzip(std::span<const uint8_t> bytes);

}  // namespace tolvane::tiles::pmtiles
