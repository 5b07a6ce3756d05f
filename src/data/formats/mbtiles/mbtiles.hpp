// MBTiles tile archives: on disk through SQLite (read-only connections kept
// in a process-wide pool: at most 4 idle per file and 16 files, emptied by
// clear_connections), and held in memory through the program's own SQLite
// file reader. Both give the same description and the same tiles.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "data/formats/sqlite/value.hpp"

namespace tolvane::data::mbtiles {

enum class TileFormat : uint8_t { Png, Jpeg, Webp, Vector, Unknown };

struct MbtilesInfo {
  TileFormat format = TileFormat::Unknown;
  uint8_t min_zoom = 0;
  uint8_t max_zoom = 24;
  std::array<double, 4> bounds = {-180, -85.06, 180, 85.06};  // west, south, east, north
  std::string name;
  std::string attribution;
  std::vector<std::string> vector_layers;  // ids from the "json" pair
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

TileFormat tile_format_from_name(std::string_view name);
bool is_mbtiles_path(std::string_view path);
MbtilesInfo read_metadata(const Pairs& pairs, std::optional<std::pair<uint8_t, uint8_t>> zoom_range,
                          std::optional<std::span<const uint8_t>> probe);

// On disk.
inline constexpr int64_t kMaxTileBytes = 16'777'216;
std::expected<MbtilesInfo, std::string> open_local(const std::string& path);
std::expected<std::optional<std::vector<uint8_t>>, std::string> read_tile(const std::string& path, uint8_t zoom,
                                                                          uint32_t x, uint32_t y);
void clear_connections();
// Idle pooled connections (for the pool's own checks).
size_t pooled_connections();
size_t pooled_files();

// Held in memory. Tiles are keyed (zoom, column, y counted from the top).
using TileKey = std::tuple<uint8_t, uint32_t, uint32_t>;
using TileBytes = std::shared_ptr<const std::vector<uint8_t>>;
using TileStore = std::map<TileKey, TileBytes>;
inline constexpr size_t kMaxTiles = 4'000'000;

struct OpenedBytes {
  MbtilesInfo info;
  TileStore tiles;
};
std::expected<OpenedBytes, std::string> open_bytes(std::span<const uint8_t> bytes);

// The row visitors of the in-memory reader.
using ImageKey = std::variant<int64_t, std::string, std::vector<uint8_t>>;
using ImageStore = std::map<ImageKey, TileBytes>;
std::optional<ImageKey> tile_key(const sqlite::SqlValue* v);
bool metadata_row(std::span<const sqlite::SqlValue> row, std::optional<size_t> name, std::optional<size_t> value,
                  Pairs& pairs);
bool insert_tile(std::optional<int64_t> zoom, std::optional<int64_t> column, std::optional<int64_t> row,
                 TileBytes bytes, TileStore& store, std::string& error);
bool tile_row(std::span<const sqlite::SqlValue> row, std::array<std::optional<size_t>, 4> positions, TileStore& store,
              std::string& error);
bool image_row(std::span<const sqlite::SqlValue> row, std::optional<size_t> id, std::optional<size_t> data,
               ImageStore& images, bool& over_limit);
bool map_row(std::span<const sqlite::SqlValue> row, std::array<std::optional<size_t>, 4> positions,
             const ImageStore& images, TileStore& store, std::string& error);

// The lowest and highest zoom among listed tiles, folded from `start`.
std::pair<uint8_t, uint8_t> zoom_bounds(std::span<const uint8_t> zooms, std::pair<uint8_t, uint8_t> start);

}  // namespace tolvane::data::mbtiles
