// The decoded payload of a ready tile, shared by every reader, and what a
// request asks a body to be decoded as.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tiles/vector/mvt.hpp"

namespace tolvane::tiles {

enum class TileKind : uint8_t { Picture = 0, VectorTile = 1, Json = 2 };

struct Picture {
  std::vector<uint8_t> pixels;  // RGBA, rows from the top, premultiplied
  uint32_t width = 0;
  uint32_t height = 0;
};

// A decoded vector tile: its layers, features and properties.
struct VectorTile {
  mvt::Tile tile;
};

struct JsonDoc {
  std::shared_ptr<const nlohmann::json> value;
};

struct Empty {};

using TileData = std::variant<Picture, VectorTile, JsonDoc, Empty>;
using SharedTile = std::shared_ptr<const TileData>;

uint64_t tile_cost(const TileData& data);

inline constexpr uint64_t kMaxTileBody = 16'777'216;

std::expected<TileData, std::string> decode_tile_body(std::span<const uint8_t> body, TileKind kind);
std::expected<Picture, std::string> decode_picture(std::span<const uint8_t> body);
void premultiply(std::vector<uint8_t>& rgba);

}  // namespace tolvane::tiles
