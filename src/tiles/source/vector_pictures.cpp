#include "tiles/source/vector_pictures.hpp"

#include "tiles/picture/tile_pictures.hpp"

namespace tolvane::tiles::tile_source {

std::optional<std::vector<draw::TileEntry>> vector_tile_pictures(
    const std::shared_ptr<const style::StyleDocument>& style, const draw::PaintView& view, const draw::MapBox& box,
    const std::optional<draw::MapBox>& outer, bool& incomplete) {
  auto items = picture::tile_pictures(style, view.metres_per_pixel, view.pixel_ratio, box, outer, incomplete);
  if (!items) return std::nullopt;
  std::vector<draw::TileEntry> out;
  out.reserve(items->size());
  for (auto& item : *items) out.push_back(draw::TileEntry{std::move(item.picture), item.covers, item.clip, item.zoom});
  return out;
}

}  // namespace tolvane::tiles::tile_source
