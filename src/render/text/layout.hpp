// Lines of text turned into glyphs and put on a canvas: the face a selection
// stands for, a face for every character (the selected face, a second face,
// then the Chinese, Japanese and Korean faces), advances with legacy kerning,
// and drawing as glyph runs into a recording or as coverage into pixels.
// At most 500 characters of a text are laid out.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "render/canvas.hpp"
#include "render/text/face.hpp"
#include "render/text/item.hpp"

namespace tolvane::render::text {

inline constexpr std::size_t kMaxLaidOutChars = 500;

struct LaidOutGlyph {
  FaceRef face;
  float x = 0;
  std::uint16_t glyph = 0;
  char32_t ch = 0;
};

struct Layout {
  std::vector<LaidOutGlyph> glyphs;
  float advance = 0;
};

struct FaceChoice {
  FaceRef face;
  bool slanted = false;
};

float pixel_scale(const Face& face, float pixel_size);
std::optional<FaceChoice> face_for_selection(const FontSelection& sel);
std::optional<std::pair<FaceRef, std::uint16_t>> glyph_for(char32_t ch, const FaceRef& primary, const FaceRef& second);
bool is_invisible(char32_t ch);
Layout layout_glyphs(std::string_view text, float pixel_size, const FaceRef& primary, const FaceRef& second);
// The default face of the selection's weight as a second face, unless it is the primary one.
FaceRef second_face_for(const FaceRef& primary, bool bold);

void draw_default_font(Canvas& canvas, std::string_view text, float x, float y, float pixel_size, std::uint32_t color,
                       bool bold, float dx, float dy);
void draw_styled(Canvas& canvas, std::string_view text, float x_left, float y_centre, float pixel_size,
                 std::uint32_t color, const FontSelection& sel, float letter_spacing);
bool default_covers(std::string_view text, bool bold);
void blend_pixel(Canvas& canvas, std::int32_t x, std::int32_t y, std::uint32_t color, float coverage);

// A glyph outline in font units mapped to canvas pixels: x' = (u + k·v)·s + x0, y' = baseline − v·s.
void append_glyph_outline(PathBuilder& pb, const Outline& outline, float scale, float x0, float baseline, float slant);

}  // namespace tolvane::render::text
