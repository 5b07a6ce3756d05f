// A parsed font face, shared by reference between threads and never changed
// after it is made ready: character map, metrics, advances, legacy kerning
// and outlines in font units with y upwards. Faces compare by identity (the
// pointer), which is how recordings and documents tell glyphs apart.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "render/affine.hpp"

namespace tolvane::render::text {

using FontBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct OutlineSegment {
  enum class Kind : std::uint8_t { Line, Quad, Cubic };
  Kind kind = Kind::Line;
  // p0 is the start; Line ends at p1; Quad has control p1 and end p2;
  // Cubic has controls p1, p2 and end p3.
  PointF p0, p1, p2, p3;
  PointF end() const { return kind == Kind::Line ? p1 : kind == Kind::Quad ? p2 : p3; }
};

using Outline = std::vector<OutlineSegment>;

// One glyph of a shaped run, in visual order; positions in font units with y upwards.
struct ShapedGlyph {
  std::uint16_t glyph = 0;
  std::uint32_t cluster = 0;  // index of the run's first character the glyph belongs to
  float x_advance = 0, x_offset = 0, y_offset = 0;
};

class Face {
 public:
  // None when the bytes do not hold a TrueType or OpenType face at that index
  // with a usable character map.
  static std::shared_ptr<Face> parse(FontBytes bytes, std::uint32_t index);
  static bool parses(const FontBytes& bytes, std::uint32_t index);

  ~Face();
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  std::uint16_t units_per_em() const { return units_per_em_; }
  std::int16_t ascender() const { return ascender_; }
  std::int16_t descender() const { return descender_; }
  bool italic() const { return italic_; }
  std::uint16_t weight() const { return weight_; }

  // 0 when the face has no glyph for the character.
  std::uint16_t glyph_index(char32_t ch) const;
  // Horizontal advance in font units.
  std::optional<float> advance(std::uint16_t glyph) const;
  // Null when the glyph has no outline (a space) or cannot be loaded.
  std::shared_ptr<const Outline> outline(std::uint16_t glyph) const;
  // Legacy kerning of a pair in font units; 0 without a kerning table.
  float kerning(std::uint16_t left, std::uint16_t right) const;

  // OpenType shaping of text[start, start + length) in one direction and
  // script (an ISO 15924 tag; 0 lets the shaper guess); the rest of `text` is
  // context for joining. Clusters index into `text`.
  std::vector<ShapedGlyph> shape(const std::u32string& text, std::size_t start, std::size_t length, bool rtl,
                                 std::uint32_t script) const;
  // Characters the face file at `index` maps, as inclusive ranges, read
  // without loading the whole file; empty when it cannot be read.
  static std::vector<std::pair<char32_t, char32_t>> file_coverage(const std::string& path, std::uint32_t index);

  bool has_weight_axis() const;
  // Sets the "wght" variation axis (clamped to its range); false without one.
  // Only before the face is shared.
  bool set_weight_axis(float value);

 private:
  struct Impl;
  explicit Face(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::uint16_t units_per_em_ = 1000;
  std::int16_t ascender_ = 0, descender_ = 0;
  std::uint16_t weight_ = 400;
  bool italic_ = false;
};

using FaceRef = std::shared_ptr<const Face>;

}  // namespace tolvane::render::text
