// Lines of text turned into glyphs and put on a canvas: the face a selection
// stands for, a face for every character (the selected face, a second face,
// the Chinese, Japanese and Korean faces, then any installed family that has
// it), and drawing as glyph runs into a recording or as coverage into pixels.
// Text in scripts that need it (right-to-left, Indic and other complex
// scripts, combining marks) is put in visual order with the Unicode bidi
// algorithm and shaped with OpenType; other text keeps one glyph per
// character with legacy kerning. At most 500 characters of a text are laid out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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
  char32_t ch = 0;  // the first character of the glyph's cluster; 0 for its later glyphs
  float y = 0;      // downward shift from the baseline (marks the font places)
  // The glyph's cluster: characters [cluster, cluster + cluster_size) of Layout::chars;
  // cluster_size is 0 for all but the leftmost glyph of a cluster.
  std::uint32_t cluster = 0, cluster_size = 0;
  bool rtl = false;
};

struct Layout {
  std::vector<LaidOutGlyph> glyphs;  // left to right
  float advance = 0;
  std::u32string chars;             // the characters laid out, in reading order
  std::vector<char32_t> missing;    // characters no face has, each once
};

// The text a glyph stands for, in the order a reader meets it left to right
// (a right-to-left cluster reversed); empty for a cluster's later glyphs.
std::u32string glyph_text(const Layout& layout, const LaidOutGlyph& g);

// While one is alive on a thread, the texts laid out there with characters
// no face has are gathered, each text once.
class MissingCharacterLog {
 public:
  MissingCharacterLog();
  ~MissingCharacterLog();
  MissingCharacterLog(const MissingCharacterLog&) = delete;
  MissingCharacterLog& operator=(const MissingCharacterLog&) = delete;
  struct Entry {
    std::string text;
    std::vector<char32_t> missing;
  };
  const std::vector<Entry>& entries() const { return entries_; }
  void add(std::string_view text, const std::vector<char32_t>& missing);
  // One notice per text, at most `limit`, then one saying how many more;
  // `what` names the texts ("Label", "labels").
  std::vector<std::string> notices(std::string_view one, std::string_view many, std::size_t limit = 20) const;

 private:
  std::vector<Entry> entries_;
  MissingCharacterLog* before_ = nullptr;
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
// An upright laid-out line starting at x0 on the baseline: glyph runs into a
// recording, coverage into the pixels.
void draw_layout(Canvas& canvas, const Layout& layout, float x0, float baseline, float pixel_size, std::uint32_t color);
void draw_styled(Canvas& canvas, std::string_view text, float x_left, float y_centre, float pixel_size,
                 std::uint32_t color, const FontSelection& sel, float letter_spacing);
bool default_covers(std::string_view text, bool bold);
void blend_pixel(Canvas& canvas, std::int32_t x, std::int32_t y, std::uint32_t color, float coverage);

// A glyph outline in font units mapped to canvas pixels: x' = (u + k·v)·s + x0, y' = baseline − v·s.
void append_glyph_outline(PathBuilder& pb, const Outline& outline, float scale, float x0, float baseline, float slant);

}  // namespace tolvane::render::text
