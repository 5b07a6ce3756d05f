// Text measuring: widths of lines, the widest line of a block, block heights
// and the ink extent of a line. Widths of texts in the default faces go
// through a process-wide cache of 16 shards (each emptied once it passes an
// estimated 128 KiB); every entry keeps its whole text, so a hash collision
// never returns another text's width.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>
#include <utility>

#include "render/text/item.hpp"

namespace tolvane::render::text {

std::uint64_t siphash13(std::string_view bytes);

float measure_default(std::string_view text, float size_pt, bool bold);
float measure_cached(std::string_view text, float size_pt, bool bold);
float measure_default_cached(std::string_view text, float size_pt, bool bold);
float measure_styled(std::string_view text, float size_pt, const FontSelection& sel);
float measure_styled_cached(std::string_view text, float size_pt, const FontSelection& sel);
// The entry that picks the cache: families and serif through the styled cache.
float measure(std::string_view text, float size_pt, const FontSelection& sel);
float measure_line(std::string_view line, float size_pt, const FontSelection& sel, float letter_spacing_pt, float scale);
float widest_line(const TextItem& item);
float widest_line_of(std::string_view text, float size_pt, const FontSelection& sel, float letter_spacing_pt);
float block_height(std::string_view text, float size_pt);
std::pair<float, float> line_ink_extent(std::string_view line, float pixel_size, const FontSelection& sel,
                                        float letter_spacing_px);
// The lines of a text split at line feeds, at most 200 (a final line feed gives an empty last line).
std::size_t count_lines(std::string_view text);

// Lines split at line feeds, at most 200.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace tolvane::render::text
