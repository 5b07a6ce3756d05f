// Labels of a frame: the drawable LabelItem, its possible layouts, the
// candidates that vector layers produce, and the text measures that placement
// needs. Coordinates are f32 screen pixels, x right, y down.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/map/line_labels.hpp"

namespace tolvane::render {

struct Color8 {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Color8&, const Color8&) = default;
};

// Premultiplied RGBA, rows top to bottom, no padding.
struct PremulImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

struct PlacedGlyph {
  std::string text;
  float dx = 0, dy = 0;  // glyph centre from the anchor
  float angle = 0;       // radians, baseline direction
};

struct LabelIcon {
  std::optional<float> angle;  // radians
  float cx = 0, cy = 0;        // centre
  float width = 0, height = 0;
  std::shared_ptr<const PremulImage> image;
  float opacity = 1;
};

struct LabelBackground {
  float padding_x = 0, padding_y = 0;
  float stroke_width = 0;
  float radius = 0;
  Color8 fill;
  Color8 stroke;
};

struct LabelItem {
  std::string text;  // lines split at line feeds
  std::vector<PlacedGlyph> glyphs;
  std::optional<float> angle;
  float x = 0, y = 0;  // anchor
  float size = 10;
  float justify = 0;
  float padding = 2;
  bool halo_on = false;
  Color8 halo_color;
  std::optional<float> halo_width;
  Color8 color{0, 0, 0, 255};
  std::optional<LabelBackground> background;
  std::optional<LabelIcon> icon;
  float icon_padding = 2;
  bool text_optional = false;
  bool icon_optional = false;
  bool text_allow_overlap = false;
  bool icon_allow_overlap = false;
  bool text_ignore_placement = false;
  bool icon_ignore_placement = false;
  // For text drawing.
  std::optional<uint32_t> font;
  float letter_spacing = 0;
  bool bold = false;
  bool italic = false;
  bool selected = false;
  uint8_t alignment = 0;
};

struct LabelLayout {
  std::vector<PlacedGlyph> glyphs;
  std::optional<float> angle;
  float x = 0, y = 0;
};

void apply_layout(LabelItem& item, const LabelLayout& layout);

struct LabelKey {
  uint64_t a = 0;
  uint64_t b = 0;
  uint32_t c = 0;
  uint64_t d = 0;
  friend auto operator<=>(const LabelKey&, const LabelKey&) = default;
};

enum class CandidateKind : uint8_t { Fixed, Curved, CurvedAt };

// What a curved candidate needs to lay itself out at a line position.
struct CurvedSource {
  LabelLinePair line;
  std::vector<float> advances;
  std::vector<std::string> glyph_texts;
  float letter_spacing = 0;
  float overhang = 0;
  // Per-position offsets added to the anchor (empty: none).
  std::vector<PointF> position_offsets;
};

struct LabelCandidate;

struct CandidateGroup {
  std::vector<std::optional<std::pair<uint64_t, float>>> position_ids;
  std::vector<LabelCandidate> followers;
};

struct LabelCandidate {
  CandidateKind kind = CandidateKind::Fixed;
  LabelItem item;
  LabelLayout own_layout;
  std::vector<LabelLayout> other_layouts;
  std::vector<float> line_positions;
  size_t chosen_position = 0;
  std::shared_ptr<const CurvedSource> curved;
  std::shared_ptr<CandidateGroup> group;
  bool keyed = false;
  LabelKey key;
  double priority = 0;
};

// The text measures that label boxes need; the text subsystem provides them.
struct TextMeasure {
  // Width of the widest of the item's lines (at most 200 measured).
  std::function<float(const LabelItem&)> widest_line;
  // Overhang of the item's background beyond its text block per axis.
  std::function<std::pair<float, float>(const LabelItem&)> label_box;
  // Advance of one glyph cluster at a size and style.
  std::function<float(std::string_view, float size, bool bold, bool italic)> cluster_width;
};

// 1.25 size per line plus 1.33 x 1.25 size per further line (at most 200).
float block_height(std::string_view text, float size);

}  // namespace tolvane::render
