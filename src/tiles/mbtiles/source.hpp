// MBTiles archives behind tile layers: a file on this computer by its full
// path, or an uploaded file held in memory under "upload:{name}". Tiles are
// asked for as "mbtiles:{z}/{x}/{y}@{path}" (rows from the north); local ones
// are read on the fetcher threads, uploaded ones from memory.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/formats/mbtiles/mbtiles.hpp"
#include "tiles/cache/fetch_queue.hpp"

namespace tolvane::tiles::mbtiles {

using Info = data::mbtiles::MbtilesInfo;
using SharedInfo = std::shared_ptr<const Info>;

struct Upload {
  Info info;
  data::mbtiles::TileStore tiles;
};

struct TileAddress {
  uint32_t x = 0, y = 0;
  uint8_t z = 0;
  std::string path;
};

inline constexpr size_t kMaxArchives = 64;
inline constexpr size_t kMaxUploads = 16;

std::expected<void, std::string> check_path(std::string_view address);
std::expected<SharedInfo, std::string> open_source(const std::string& address);
std::expected<std::string, std::string> add_upload(std::string_view name, std::span<const uint8_t> bytes);
std::shared_ptr<const Upload> find_upload(std::string_view address);
std::optional<TileAddress> parse_tile_address(std::string_view address);
void fetch_tile(const std::string& address, FetchCompletion completion);
void clear_cache();

// The fetcher threads' read of a local archive's tile (empty when absent).
std::expected<std::vector<uint8_t>, std::string> read_local_tile(std::string_view address);

}  // namespace tolvane::tiles::mbtiles
