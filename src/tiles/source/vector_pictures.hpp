// A vector style's tile pictures for a view, as tile entries the painter's
// picture drawing understands.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "tiles/draw/painter.hpp"

namespace tolvane::tiles::tile_source {

// Nothing when the style is not drawn tile by tile here (see picture::tile_pictures);
// `incomplete` is raised when a picture was drawn while data was missing or stands in.
std::optional<std::vector<draw::TileEntry>> vector_tile_pictures(
    const std::shared_ptr<const style::StyleDocument>& style, const draw::PaintView& view, const draw::MapBox& box,
    const std::optional<draw::MapBox>& outer, bool& incomplete);

}  // namespace tolvane::tiles::tile_source
