// A layer's labelling: the default label class plus at most 64 further
// classes, each with its own field or text expression, filter, scale range and
// text style. After reading, names are trimmed texts of at most 100 characters,
// the further classes' names non-empty and unique ignoring ASCII case.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/dataset.hpp"
#include "map/symbology/rgba.hpp"

namespace tolvane::map {

// How the lines of a text block line up.
enum class TextAlign : uint8_t { Left = 0, Center = 1, Right = 2 };

// Label text, size, colour and angle from expressions; each optional.
struct LabelBy {
  std::optional<std::string> text, size, color, angle;
  bool any() const { return text || size || color || angle; }
  friend bool operator==(const LabelBy&, const LabelBy&) = default;
};

struct LabelBackground {
  std::array<float, 2> padding{0, 0};  // across, up and down
  float stroke_width = 0;
  float radius = 0;
  std::optional<Rgba> fill;
  std::optional<Rgba> stroke;

  static LabelBackground clamp(LabelBackground b);
  friend bool operator==(const LabelBackground&, const LabelBackground&) = default;
};

struct LabelClass {
  std::string name = "Default";
  std::string field;
  std::optional<std::string> where;
  bool visible = true;
  float size = 10;
  Rgba color{0x2B, 0x2B, 0x2B, 255};
  bool halo = true;
  std::optional<std::string> font;
  std::optional<std::string> wrap_char;
  uint32_t wrap_length = 0;
  std::optional<LabelBackground> background;
  LabelBy by;
  bool bold = false;
  std::optional<double> min_scale;
  std::optional<double> max_scale;
  std::optional<double> closest;
  std::optional<double> farthest;
  uint8_t placement = 0;
  bool other_positions = false;
  bool italic = false;
  std::optional<Rgba> halo_color;
  std::optional<float> halo_width;
  float spacing = 0;
  std::array<float, 2> offset{0, 0};
  TextAlign line_align = TextAlign::Left;
  std::optional<float> repeat;

  static std::string_view default_name() { return "Default"; }
  static LabelClass default_for_table(const data::Dataset& table);
  // The label broken into lines by `wrap_char` and `wrap_length`.
  std::string wrap_text(std::string_view text) const;

  friend bool operator==(const LabelClass&, const LabelClass&) = default;
};

struct Labeling {
  LabelClass base;  // the default class, written flat in records
  bool enabled = false;
  std::vector<LabelClass> classes;

  void fit_to_fields(const data::Dataset& table);
  void reset_for_table(const data::Dataset& table);
  // The default class first, then the first 64 further classes; trimmed, ASCII case ignored.
  const LabelClass* class_by_name(std::string_view name) const;
  // The further classes (first 64) before the default class.
  const LabelClass* find_class(std::string_view name) const;

  friend bool operator==(const Labeling&, const Labeling&) = default;
};

namespace labels {

// A new layer's labelling: the default class on the table's label field, switched off.
Labeling defaults_for_dataset(const data::Dataset& table);

// The first Text field whose lower-cased name contains "name", else the first Text field.
std::string default_label_field(const data::Dataset& table);
Labeling normalize_label_classes(Labeling labeling);
// Line feeds and carriage returns dropped, at most 8 characters; none when empty.
std::optional<std::string> clean_wrap_char(std::string_view text);

}  // namespace labels

namespace text {
// Trimmed, cut to 100 characters, trimmed at the end again.
std::string truncate_label(std::string_view text);
}  // namespace text

}  // namespace tolvane::map
