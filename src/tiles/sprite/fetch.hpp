// Sprite sheets fetched through the tile cache (index JSON and sheet picture)
// and kept process-wide, and the notice naming sheets that couldn't be read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tiles/sprite/sprites.hpp"

namespace tolvane::tiles::sprite {

enum class SheetState : uint8_t { Loaded, Pending, Failed };
struct SheetAnswer {
  SheetState state = SheetState::Failed;
  SharedSheet sheet;
};

// suffix: "@2x" or empty. ".json" and ".png" go before the address's first "?".
// `from_web`: the address came from a style on a public host (TileCache::request).
SheetAnswer fetch_sheet(const std::string& address, std::string_view suffix, bool from_web = false);
// The address with suffix + extension inserted before the first "?" (or appended).
std::string sheet_address(std::string_view address, std::string_view suffix, std::string_view extension);
void clear_sheet_cache();

inline constexpr size_t kMaxCachedSheets = 32;
inline constexpr uint64_t kSheetCacheBytes = 268'435'456;

}  // namespace tolvane::tiles::sprite
