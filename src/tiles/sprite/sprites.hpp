// Sprite sheets of vector styles: the sheet with its icon index, icons found
// by reference ("sheet:name" or a name of the default sheet), cropped out of
// the sheet, tinted when they are signed-distance fields, and kept per sheet
// within a process-wide byte budget. Also the travel-mode reader of the
// directions command.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tiles/cache/tile_data.hpp"

namespace tolvane::tiles {

namespace routing {
enum class TravelMode : uint8_t { Drive = 0, Bicycle = 1, Walk = 2 };
std::expected<TravelMode, std::string> parse_travel_mode(std::string_view text);
}  // namespace routing

namespace sprite {

struct IconEntry {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  double pixel_ratio = 1;
  bool sdf = false;
};

using Rgba = std::array<uint8_t, 4>;
using SharedPicture = std::shared_ptr<const Picture>;

struct SpriteSheet {
  Picture picture;
  std::map<std::string, IconEntry> icons;
  // Cropped (and tinted) icons by name and colour.
  mutable std::mutex cache_mutex;
  mutable std::map<std::pair<std::string, std::optional<Rgba>>, SharedPicture> cache;
  mutable uint64_t cached_bytes = 0;
};
using SharedSheet = std::shared_ptr<const SpriteSheet>;
using SpriteSet = std::vector<std::pair<std::string, SharedSheet>>;  // id, sheet

inline constexpr size_t kMaxIcons = 10'000;
inline constexpr uint64_t kAllIconBytes = 67'108'864;
inline constexpr uint64_t kSheetIconBytes = 33'554'432;

std::shared_ptr<SpriteSheet> make_sheet(Picture picture, const nlohmann::json& index);
bool icon_fits(const SpriteSheet& sheet, std::string_view name);
// The sheet that holds an icon reference and the image name to cut from it.
std::optional<std::pair<SharedSheet, std::string>> find_icon(const SpriteSet& set, std::string_view reference);
// Among the prefixed sheets of `rest` that hold the rest of the reference, the longest id (the later on a tie).
const std::pair<std::string, SharedSheet>* longest_prefix_sheet(std::span<const std::pair<std::string, SharedSheet>> rest,
                                                               std::string_view reference,
                                                               const std::pair<std::string, SharedSheet>* best);
std::optional<std::pair<SharedPicture, double>> icon_image(const SpriteSet& set, std::string_view reference,
                                                          std::optional<Rgba> colour);

// The registry of loaded sheets that the icon budget counts.
void register_sheet(const std::string& name, SharedSheet sheet);
void clear_registry();

}  // namespace sprite
}  // namespace tolvane::tiles
