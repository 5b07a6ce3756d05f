// The process-wide table of font family names shared by glyph markers, fills
// and labels. Names are cleaned, stored once and never removed, so a symbol
// holds a view of the shared text and copying or comparing it is cheap.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::map::symbology {

// Trimmed, control characters (U+0000-001F, U+007F-009F) dropped, at most 128
// characters, trimmed again; nothing when the result is empty.
std::optional<std::string> clean_font_name(std::string_view text);

// The cleaned name's stored copy (valid for the rest of the process), or the
// empty name when nothing is left or the table already holds 4096 names.
std::string_view intern_font_name(std::string_view text);

}  // namespace tolvane::map::symbology
