// The face built into the program, the last resort when no system font is
// found or TOLVANE_BUILTIN_FONTS is set: DejaVu Sans, embedded at build time.
#pragma once

#include <cstdint>
#include <span>

namespace tolvane::render::text {

std::span<const std::uint8_t> embedded_font();

}  // namespace tolvane::render::text
