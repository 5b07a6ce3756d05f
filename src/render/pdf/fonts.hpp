// Type3 glyph fonts for PDF text: each (face, glyph) gets a font and a
// one-byte code the first time it is shown, codes 0, 1, 2 ... per face over
// the whole document, at most 256 glyphs per font. After the last page every
// font is written with its glyph procedures and a ToUnicode map, so the text
// can be searched and copied.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "render/pdf/writer.hpp"
#include "render/text/face.hpp"

namespace tolvane::render::pdf {

struct GlyphCode {
  std::uint32_t font = 0;
  float advance = 0;  // in ems
  std::uint8_t code = 0;
};

struct GlyphFont {
  std::uint32_t object = 0;
  std::vector<std::pair<std::uint16_t, std::u32string>> glyphs;  // glyph and the text it maps to
};

struct FaceGlyphFonts {
  text::FaceRef face;
  float units_per_em = 1000;
  std::vector<GlyphFont> fonts;
  // A glyph shown for one character keeps the first character it was shown
  // with; a glyph standing for a cluster or ligature (or for nothing, the
  // later glyphs of a cluster) gets a code of its own per text.
  std::map<std::pair<std::uint16_t, std::optional<std::u32string>>, std::pair<std::size_t, std::uint8_t>> glyph_map;
};

class GlyphFontRegistry {
 public:
  std::vector<FaceGlyphFonts> faces;
  std::map<const text::Face*, std::size_t> index;
};

std::optional<GlyphCode> glyph_code(GlyphFontRegistry& registry, PdfWriter& writer, const text::FaceRef& face,
                                    std::uint16_t glyph, char32_t ch);
// The same for a glyph that stands for `text` (any length, left-to-right order).
std::optional<GlyphCode> glyph_code_for_text(GlyphFontRegistry& registry, PdfWriter& writer, const text::FaceRef& face,
                                             std::uint16_t glyph, const std::u32string& text);
void write_fonts(GlyphFontRegistry& registry, PdfWriter& writer);

}  // namespace tolvane::render::pdf
