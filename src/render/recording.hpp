// The vector display list a recording canvas keeps for PDF and SVG export.
// Items are only appended, in painting order; invalid input is dropped
// silently and input past the limits (20,000,000 items, a 256 MiB byte
// estimate) is dropped with the overflow flag set, so a document can always
// be written from what was kept. Colours here are straight, not premultiplied.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <string>
#include <vector>

#include "render/affine.hpp"
#include "render/paint.hpp"
#include "render/path.hpp"
#include "render/pixmap.hpp"
#include "render/text/face.hpp"

namespace tolvane::render {

inline constexpr std::uint64_t kMaxRecordedItems = 20'000'000;
inline constexpr std::uint64_t kMaxRecordedBytes = 268'435'456;

enum class BlendMode : std::uint8_t { Normal = 0, Multiply, Screen, Overlay, Darken, Lighten, Difference };

struct StrokeStyle {
  float width = 1;
  float miter_limit = 4;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
};

struct SolidPaint {
  ColorF color;
};
struct LinearGradientPaint {
  std::vector<GradientStop> stops;
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  Affine transform;
};
struct RadialGradientPaint {
  std::vector<GradientStop> stops;
  float fx = 0, fy = 0, cx = 0, cy = 0;
  Affine transform;
  float fr = 0, r = 0;
};
using RecordedPaint = std::variant<SolidPaint, LinearGradientPaint, RadialGradientPaint>;

struct RecordedClip {
  Path path;
  Affine transform;
  FillRule rule = FillRule::NonZero;
};

struct RecordedGlyph {
  char32_t ch = 0;  // the character shown; 0 when the glyph carries none of its own
  float x = 0;
  std::uint16_t glyph = 0;
  float y = 0;          // downward shift from the baseline
  std::u32string text;  // when set: what the glyph stands for (a ligature, a cluster), in left-to-right order
};

struct GlyphRun {
  std::vector<RecordedGlyph> glyphs;
  text::FaceRef face;
  ColorF color;
  Affine transform;
  float size = 0;
  std::u32string text;  // when set: the run's text in reading order (shaped or right-to-left text)
};

struct RecordedImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> color_plane;                // zlib stream of RGB bytes
  std::optional<std::vector<std::uint8_t>> alpha_plane;  // zlib stream of alpha bytes
  Affine transform;
  float opacity = 1;
  bool smooth = true;
};

struct RecordedItem;

struct FillItem {
  Path path;
  RecordedPaint paint;
  FillRule rule = FillRule::NonZero;
  Affine transform;
};
struct StrokeItem {
  Path path;
  ColorF color;
  StrokeStyle style;
  Affine transform;
};
struct GroupItem {
  std::vector<RecordedItem> children;
  std::optional<RecordedClip> clip;
  Affine transform;
  float opacity = 1;
  BlendMode blend = BlendMode::Normal;
};

struct RecordedItem {
  std::variant<FillItem, StrokeItem, GlyphRun, RecordedImage, GroupItem> value;
};

struct FinishedRecording {
  float width = 1, height = 1;
  std::vector<RecordedItem> items;
};

class Recording {
 public:
  Recording(float width, float height);

  void push_item(RecordedItem item);
  void add_fill(const Path& path, RecordedPaint paint, FillRule rule, const Affine& transform);
  void add_stroke(const Path& path, const ColorF& color, const StrokeStyle& style, const Affine& transform);
  void add_glyphs(GlyphRun run);
  void add_image(const Pixmap& pixels, const Affine& transform, float opacity, bool smooth);
  void add_group(Recording other, const Affine& transform, float opacity, BlendMode blend,
                 std::optional<RecordedClip> clip);
  void push_group(float opacity, BlendMode blend, std::optional<RecordedClip> clip);
  void pop_group();
  FinishedRecording finish() &&;

  bool overflowed() const { return overflowed_; }
  std::uint64_t item_count() const { return item_count_; }
  std::uint64_t byte_estimate() const { return bytes_; }
  float width() const { return width_; }
  float height() const { return height_; }

 private:
  using GlyphKey = std::pair<const text::Face*, std::uint16_t>;
  bool accept(std::uint64_t items_to_add);

  std::vector<RecordedItem> root_;
  std::vector<GroupItem> open_;
  // Shared face handles keep the identities in the keys alive.
  std::map<GlyphKey, std::uint64_t> glyphs_;
  std::vector<text::FaceRef> faces_;
  std::uint64_t item_count_ = 0;
  std::uint64_t bytes_ = 0;
  float width_ = 1, height_ = 1;
  bool overflowed_ = false;
};

}  // namespace tolvane::render
