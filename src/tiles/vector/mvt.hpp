// The decoded form of one Mapbox Vector Tile (version 2): layers of features
// with their parts in tile units and their properties, every list in file
// order. Decoding reads the protocol-buffer bytes in place, optionally after
// unwrapping gzip or zlib; it is strict where a wrong length would make later
// bytes unreadable and drops what it cannot draw below the layer level.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tolvane::tiles::mvt {

enum class GeomType : uint8_t { Point = 1, LineString = 2, Polygon = 3 };

// Text (lossy UTF-8), every numeric kind as a double, or a boolean.
using Value = std::variant<std::string, double, bool>;

struct TilePoint {
  float x = 0, y = 0;  // tile units, x right and y down from the top-left corner
  friend bool operator==(const TilePoint&, const TilePoint&) = default;
};

using Part = std::vector<TilePoint>;

struct Feature {
  std::optional<uint64_t> id;
  GeomType geom_type = GeomType::Point;
  // Points: one single-point part per point; lines: at least 2 points each;
  // polygon rings closed by a copy of their first point, not classified.
  std::vector<Part> parts;
  std::vector<std::pair<std::string, Value>> properties;  // tag order
};

struct Layer {
  std::string name;
  std::vector<Feature> features;
  uint32_t extent = 4096;
};

struct Tile {
  std::vector<Layer> layers;
};

inline constexpr size_t kMaxLayers = 4096;
inline constexpr size_t kMaxLayerEntries = 1'048'576;  // features, keys, values per layer
inline constexpr uint64_t kPropertyBudget = 67'108'864;
inline constexpr size_t kInflateCap = 33'554'432;

// gzip or zlib bytes are unwrapped first, anything else is decoded as it is.
std::expected<Tile, std::string> decode_tile_bytes(std::span<const uint8_t> bytes);
// Uncompressed protocol-buffer bytes.
std::expected<Tile, std::string> decode_tile(std::span<const uint8_t> bytes);
// Inflated gzip or zlib data, or a copy of bytes that are neither.
std::expected<std::vector<uint8_t>, std::string> decompress_tile(std::span<const uint8_t> bytes);
// One gzip member (the input starts with 0x1F 0x8B); the trailer is not checked.
std::expected<std::vector<uint8_t>, std::string> gunzip(std::span<const uint8_t> bytes);

// The first layer of that name, or none.
const Layer* find_layer(const Tile& tile, std::string_view name);

}  // namespace tolvane::tiles::mvt
