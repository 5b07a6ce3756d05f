// The header of a cloud-optimised GeoTIFF on a web server, read once by byte
// ranges on the fetcher threads (a first block, then what the directories
// still need, growing per attempt within a 32 MiB budget) and kept per
// address: its pyramid levels, coordinate system, bounds and zoom range.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "data/crs/projection.hpp"
#include "data/formats/tiff/levels.hpp"
#include "tiles/cache/fetch_queue.hpp"

namespace tolvane::tiles::cog {

struct RangeCaches;

struct CogHeader {
  std::string address;
  data::tiff::CogLevels info;
  std::shared_ptr<const data::tiff::ChunkMap> bytes;  // everything read so far
  std::shared_ptr<const data::crs::Projection> projection;
  std::array<double, 4> lon_lat_bounds{};       // west, south, east, north
  std::array<double, 4> web_mercator_bounds{};  // min x, min y, max x, max y
  uint8_t min_zoom = 0, max_zoom = 18;
  bool is_colour = false;
  bool has_alpha = false;
  std::shared_ptr<RangeCaches> ranges;  // value ranges found so far, behind their own locks
};
using SharedHeader = std::shared_ptr<const CogHeader>;
using HeaderCompletion = std::function<void(std::expected<SharedHeader, std::string>)>;

inline constexpr uint64_t kMaxCogRange = 16'777'216;
inline constexpr uint64_t kHeaderBudget = 33'554'432;

// The address without its display parameters.
std::string base_address(std::string_view address);

void request_header(const std::string& address, HeaderCompletion completion);
std::optional<std::expected<SharedHeader, std::string>> cached_header(std::string_view address);
std::expected<SharedHeader, std::string> fetch_info_blocking(std::string_view address);
// true: a GeoTIFF read in place; false: not a GeoTIFF one can read in place.
std::expected<bool, std::string> open_blocking(std::string_view address);
void read_range(const std::string& address, uint64_t start, uint64_t count, FetchCompletion completion);
void forget_address(const std::string& address);
void clear_caches();

// Waits for a header at most this long (tests shorten it).
std::expected<SharedHeader, std::string> wait_for_header(std::string_view address, std::chrono::milliseconds limit,
                                                         std::string_view timeout_words);

}  // namespace tolvane::tiles::cog
