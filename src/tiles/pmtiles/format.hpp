// The PMTiles version 3 byte format shared by the reader and the writer:
// the 127-byte header, directories of varint runs, and tile ids along the
// Hilbert curve.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "tiles/pmtiles/ranges.hpp"

namespace tolvane::tiles::pmtiles {

inline constexpr size_t kHeaderSize = 127;
inline constexpr uint64_t kMaxMetadata = 16'777'216;

enum class TileType : uint8_t { Unknown = 0, Mvt = 1, Png = 2, Jpeg = 3, Webp = 4, Avif = 5 };

struct PmtilesHeader {
  uint64_t root_offset = 0, root_length = 0;
  uint64_t metadata_offset = 0, metadata_length = 0;
  uint64_t leaf_offset = 0, leaf_length = 0;
  uint64_t data_offset = 0, data_length = 0;
  uint64_t addressed_tiles = 0, tile_entries = 0, tile_contents = 0;
  bool clustered = true;
  Compression internal_compression = Compression::None;
  Compression tile_compression = Compression::None;
  uint8_t tile_type = 0;
  uint8_t min_zoom = 0, max_zoom = 0;
  std::array<double, 4> bounds{};  // min lon, min lat, max lon, max lat
  uint8_t center_zoom = 0;
  double center_lon = 0, center_lat = 0;
};

struct DirectoryEntry {
  uint64_t tile_id = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t run_length = 0;  // 0: a leaf pointer

  friend bool operator==(const DirectoryEntry&, const DirectoryEntry&) = default;
};
using Directory = std::vector<DirectoryEntry>;

std::expected<PmtilesHeader, std::string> decode_header(std::span<const uint8_t> bytes);
std::array<uint8_t, kHeaderSize> encode_header(const PmtilesHeader& h);

std::expected<uint64_t, std::string> read_varint(std::span<const uint8_t> bytes, size_t& pos);
void write_varint(std::vector<uint8_t>& out, uint64_t v);
std::expected<Directory, std::string> parse_directory(std::span<const uint8_t> bytes);
std::vector<uint8_t> write_directory(const Directory& entries);

// z from 0 to 30, x and y below 2^z.
uint64_t tile_id(uint8_t z, uint32_t x, uint32_t y);

// Degrees to the stored ten-millionths: clamped, rounded half away from zero, NaN as 0.
int32_t encode_degrees(double degrees, double limit);

}  // namespace tolvane::tiles::pmtiles
