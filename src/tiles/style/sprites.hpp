// A style's sprite sheets loaded for drawing (double density on high-density
// output, the plain sheet when that fails) and the notice about sheets that
// couldn't be read.
#pragma once

#include <optional>
#include <string>

#include "tiles/draw/painter.hpp"

namespace tolvane::tiles::style {

draw::SpriteOutcome load_sprites(const std::vector<SpriteRef>& sprites, bool high_density);

// Nothing while pending or when every sprite loaded; else the ids that failed and what they cost.
std::optional<std::string> failure_notice(const std::vector<SpriteRef>& sprites, size_t declared,
                                          const draw::SpriteOutcome& result, std::string_view what);

}  // namespace tolvane::tiles::style

namespace tolvane::tiles::draw {

// The style's notes and the sprite failures of the loads this draw makes, joined by "; ".
std::optional<std::string> sprite_notice(const style::StyleDocument& style, double metres_per_pixel, float pixel_ratio,
                                         bool patterns_at_1x);

}  // namespace tolvane::tiles::draw
