// Font glyphs as marker outlines: the glyph of one character in a named
// family (or the default face when the family is unknown or lacks it), in em
// units with y down, the middle of its advance at half the ascent above the
// baseline on the origin, and its reach from there. Answers, misses included,
// are kept in a process-wide cache behind a lock.
#pragma once

#include <memory>
#include <string_view>

#include "render/map/markers.hpp"

namespace tolvane::render {

std::shared_ptr<const GlyphOutline> font_glyph_outline(std::string_view font, std::string_view ch);

}  // namespace tolvane::render
