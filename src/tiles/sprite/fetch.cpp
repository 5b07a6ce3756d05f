#include "tiles/sprite/fetch.hpp"

#include <map>
#include <mutex>

#include "tiles/cache/tile_cache.hpp"

namespace tolvane::tiles::sprite {

namespace {

struct SheetCache {
  std::mutex mutex;
  std::map<std::string, SharedSheet, std::less<>> sheets;
  uint64_t bytes = 0;
};

SheetCache& cache() {
  static SheetCache* c = new SheetCache;
  return *c;
}

}  // namespace

std::string sheet_address(std::string_view address, std::string_view suffix, std::string_view extension) {
  size_t q = address.find('?');
  std::string out(address.substr(0, q));
  out += suffix;
  out += extension;
  if (q != std::string_view::npos) out += address.substr(q);
  return out;
}

SheetAnswer fetch_sheet(const std::string& address, std::string_view suffix, bool from_web) {
  std::string key = address + "|" + std::string(suffix);
  SheetCache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.sheets.find(key); it != c.sheets.end()) return {SheetState::Loaded, it->second};
  }
  TileState index = TileCache::request(sheet_address(address, suffix, ".json"), TileKind::Json, {}, from_web);
  TileState picture = TileCache::request(sheet_address(address, suffix, ".png"), TileKind::Picture, {}, from_web);
  if (std::holds_alternative<TileFailed>(index) || std::holds_alternative<TileFailed>(picture)) return {};
  if (!std::holds_alternative<TileReady>(index) || !std::holds_alternative<TileReady>(picture))
    return {SheetState::Pending, nullptr};
  const auto* json = std::get_if<JsonDoc>(std::get<TileReady>(index).payload.get());
  const auto* pic = std::get_if<Picture>(std::get<TileReady>(picture).payload.get());
  if (!json || !json->value || !pic || pic->width == 0 || pic->height == 0) return {};
  SharedSheet sheet = make_sheet(*pic, *json->value);
  uint64_t size = sheet->picture.pixels.size();
  std::lock_guard lock(c.mutex);
  if (c.sheets.size() >= kMaxCachedSheets || c.bytes + size > kSheetCacheBytes) {
    c.sheets.clear();
    c.bytes = 0;
  }
  if (c.sheets.insert_or_assign(key, sheet).second) c.bytes += size;
  return {SheetState::Loaded, sheet};
}

void clear_sheet_cache() {
  SheetCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.sheets.clear();
  c.bytes = 0;
}

}  // namespace tolvane::tiles::sprite
