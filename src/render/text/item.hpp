// One text to measure or draw, as the map renderer, the page layout and the
// terrain drawing hand it over, and the face selection it is set in. Sizes
// are typographic points; positions are pixels at 96 dots per inch.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::render::text {

inline constexpr float kPixelsPerPoint = 1.33f;
inline constexpr float kLineStep = 1.25f;
inline constexpr float kSlant = 0.2126f;  // tan 12°: synthetic italic

struct FontSelection {
  std::optional<std::uint16_t> family;
  bool bold = false;
  bool italic = false;
  bool serif = false;
  friend bool operator==(const FontSelection&, const FontSelection&) = default;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  std::uint32_t packed() const { return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16 | std::uint32_t(a) << 24; }
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct LabelBackground {
  std::optional<Rgba> fill, stroke;
  float stroke_width = 0;
  float padding_across = 0, padding_up = 0, padding_down = 0;
  float radius = 0;
};

// A styled run of a rich text; the text drawing of this library draws plain texts only.
struct TextRun {
  std::string text;
  FontSelection font;
  std::optional<float> size;
  std::optional<Rgba> color;
};

struct LabelIcon;

struct TextItem {
  std::string text;
  std::vector<TextRun> runs;
  float x = 0, y = 0;
  float size = 10;
  float anchor_x = 0;
  Rgba color;
  float letter_spacing = 0;
  bool bold = false, italic = false;
  std::optional<std::uint16_t> family;
  std::uint8_t line_align = 1;
  std::optional<Rgba> halo_color;
  std::optional<float> halo_width;
  std::optional<LabelBackground> background;
  bool selected = false;
  std::optional<float> angle;
  // Carried for the map renderer's label placement; the text code does not read them.
  std::shared_ptr<const LabelIcon> icon;
  float icon_opacity = 1;
  double priority = 0;
  std::array<std::uint8_t, 16> placement{};

  FontSelection selection() const { return {family, bold, italic, false}; }
};

}  // namespace tolvane::render::text
