// The styling records a Layer holds, as the map model sees them: colour,
// symbol with its marker, renderer, label settings, strokes and fills. These
// are the minimal forms the map model needs; the symbology library owns the
// full records and replaces the definitions here with its own (this header
// then only names them), so map code refers to them only as style::X.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::data {
class Dataset;
}

namespace tolvane::map::style {

struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

// "#RRGGBB" or "#RRGGBBAA", the leading '#' optional; alpha 255 for six digits.
std::optional<Color> parse_hex(std::string_view text);

enum class MarkerShape : uint8_t { Circle = 0, Square, Triangle, Diamond, Star, Char };

struct Glyph {
  std::string ch;
  std::string font;
  friend bool operator==(const Glyph&, const Glyph&) = default;
};

struct Marker {
  MarkerShape shape = MarkerShape::Circle;
  Glyph glyph;  // only for Char
  friend bool operator==(const Marker&, const Marker&) = default;
};

struct Symbol {
  Color fill;
  Color stroke;
  float stroke_width = 0;
  float size = 0;
  std::optional<Marker> marker;  // none: no marker glyph at all
  friend bool operator==(const Symbol&, const Symbol&) = default;
};

struct LineStroke {
  Color color;
  float width = 1;
  friend bool operator==(const LineStroke&, const LineStroke&) = default;
};

struct FillLayer {
  std::optional<Color> color;
  std::string pattern = "solid";
  friend bool operator==(const FillLayer&, const FillLayer&) = default;
};

enum class RendererKind : uint8_t { Single, Unique, Graduated, Proportional };

struct Renderer {
  RendererKind kind = RendererKind::Single;
  Symbol symbol;  // the single symbol, or the default/other symbol of a classed renderer
  friend bool operator==(const Renderer&, const Renderer&) = default;
};

struct LabelSettings {
  bool enabled = false;
  std::optional<std::string> field;
  friend bool operator==(const LabelSettings&, const LabelSettings&) = default;
};

struct MarkerRotation {
  std::string field;
  bool counter_clockwise = false;
  friend bool operator==(const MarkerRotation&, const MarkerRotation&) = default;
};

// Per-feature symbol expressions; each optional.
struct SymbolBy {
  std::optional<std::string> size, fill, stroke, stroke_width, angle;
  bool any() const { return size || fill || stroke || stroke_width || angle; }
  friend bool operator==(const SymbolBy&, const SymbolBy&) = default;
};

// The style that applies to one feature: the symbol, and pointers to the
// renderer class's or the layer's own lists (never copies). A null list
// pointer means "the class has none of its own".
struct ClassStyle {
  Symbol symbol;
  const std::vector<LineStroke>* strokes = nullptr;
  const std::vector<FillLayer>* fills = nullptr;
};

// The class style of feature `index` under `r`; a renderer without classes
// gives its own symbol and no class lists.
ClassStyle class_style(const Renderer& r, const data::Dataset& ds, size_t index);
bool has_class_strokes(const Renderer& r);
bool has_class_fills(const Renderer& r);

LabelSettings defaults_for_dataset(const data::Dataset& ds);

}  // namespace tolvane::map::style
