// Font-marker outlines: one character of a named family (or of the default
// face when the family is missing or lacks it) as a path one em high, y down,
// with the middle of the glyph's advance at half the ascent above the baseline
// on the marker's point. Answers, misses included, are kept process-wide for
// 4,096 (name, character) pairs; nothing is built twice while there is room.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "render/path.hpp"
#include "render/text/face.hpp"

namespace tolvane::render::text {

// The outline of one character in one face; none when the face lacks it.
std::optional<Path> glyph_outline_path(const Face& face, char32_t ch);

// The name is used as given for the cache (Arial and arial are two entries).
std::shared_ptr<const Path> marker_glyph_outline(std::string_view font, char32_t ch);

}  // namespace tolvane::render::text
