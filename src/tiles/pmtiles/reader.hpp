// PMTiles archives opened by address (a local path or a web address) and
// kept in a process-wide cache; tiles served for "pmtiles:{z}/{x}/{y}@{archive}"
// addresses. Every step is a completion run when its byte range arrives, so
// nothing here waits except `open_blocking` on the caller's thread.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tiles/cache/fetch_queue.hpp"
#include "tiles/pmtiles/format.hpp"

namespace tolvane::tiles::pmtiles {

struct PmtilesArchive {
  std::vector<std::string> vector_layer_names;
  nlohmann::json metadata_json;
  std::shared_ptr<const Directory> root;
  std::array<double, 4> bounds{};
  uint64_t leaf_offset = 0, leaf_length = 0;
  uint64_t data_offset = 0, data_length = 0;
  Compression internal_compression = Compression::None;
  Compression tile_compression = Compression::None;
  uint8_t tile_type = 0;
  uint8_t min_zoom = 0, max_zoom = 0;
};
using SharedArchive = std::shared_ptr<const PmtilesArchive>;
using ArchiveCompletion = std::function<void(std::expected<SharedArchive, std::string>)>;

inline constexpr uint64_t kMaxRange = 16'777'216;
inline constexpr uint64_t kOpenRead = 16'384;

void read_range(const std::string& address, uint64_t offset, uint64_t length, FetchCompletion completion);

void with_archive(const std::string& address, ArchiveCompletion completion);
// Ready: the archive; Failed: its message; none while opening (an open starts).
std::optional<std::expected<SharedArchive, std::string>> archive_if_ready(const std::string& address);
std::expected<SharedArchive, std::string> open_blocking(const std::string& address, std::chrono::milliseconds timeout);
void fetch_tile(const std::string& tile_address, FetchCompletion completion);
void clear_caches();
void forget_archive(const std::string& address);

struct TileAddress {
  uint8_t z = 0;
  uint32_t x = 0, y = 0;
  std::string archive;
};
std::optional<TileAddress> parse_tile_address(std::string_view address);

// The "vector_layers" ids of a tile set's metadata: at most 256, distinct, in order.
std::vector<std::string> vector_layer_names(const nlohmann::json& metadata);

}  // namespace tolvane::tiles::pmtiles
