// Zarr chunks: their keys, and their stored bytes decoded into item bytes
// through the array's codec steps (Blosc 1 frames, gzip, zlib, Zstandard,
// the numcodecs LZ4 frame, byte and bit shuffling, checksums, byte order and
// shards). Every decoder is bounded by the chunk's expected size.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/formats/zarr/array.hpp"

namespace tolvane::data::zarr {

inline constexpr uint64_t kMaxChunkBytes = 1'073'741'824;
inline constexpr uint64_t kMaxAxisValues = 4'000'000;
inline constexpr uint64_t kMaxChunksRead = 4096;

// Sizes multiplied out from a store's shapes: past the 64-bit range they stay
// at the largest value, which every limit check refuses.
inline uint64_t sat_add(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

struct ItemType {
  uint64_t size = 1;
  ZarrDataType::Kind kind = ZarrDataType::Kind::Unsigned;
  bool little_endian = true;
};

struct DecodedChunk {
  std::vector<uint8_t> bytes;
  ItemType item;  // little_endian: the order that holds for the bytes
};

std::string chunk_key(const ZarrArray& array, std::span<const uint64_t> grid);

std::expected<DecodedChunk, std::string> decode_chunk(const ZarrArray& array, std::span<const uint8_t> stored);

struct CodecOutput {
  std::vector<uint8_t> bytes;
  bool little_endian = true;
};
std::expected<CodecOutput, std::string> decode_codecs(const std::vector<ZarrCodec>& codecs, std::span<const uint8_t> stored,
                                                      std::span<const uint64_t> chunk_shape, const ItemType& item,
                                                      std::optional<double> fill);

std::expected<std::vector<double>, std::string> chunk_values(const ZarrArray& array, std::span<const uint8_t> stored);

std::expected<std::vector<uint8_t>, std::string> blosc_decompress(std::span<const uint8_t> frame, uint64_t expected);
std::expected<std::vector<uint8_t>, std::string> inflate(std::span<const uint8_t> bytes, bool zlib_header, uint64_t limit);
std::expected<std::vector<uint8_t>, std::string> zstd_decompress(std::span<const uint8_t> bytes, uint64_t expected);
std::vector<uint8_t> unshuffle_bytes(std::span<const uint8_t> bytes, uint64_t element_size);
std::vector<uint8_t> unshuffle_bits(std::span<const uint8_t> bytes, uint64_t element_size, uint8_t blosc_version);

// A one-dimensional array read whole from the chunk map; absent chunks give
// the fill value (NaN without one).
std::expected<std::vector<double>, std::string> read_axis_values(const ZarrArray& array, const ChunkMap& chunks);

}  // namespace tolvane::data::zarr
