// The styling records a Layer holds, named for the map model: colour, symbol
// with its marker, renderer, label settings, strokes and fills. The symbology
// library owns them; where it has not yet given a record (renderer, labels),
// the minimal form the map model needs is defined here, and map code refers
// to all of them only as style::X.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "map/symbology/fill.hpp"
#include "map/symbology/line_stroke.hpp"
#include "map/symbology/rgba.hpp"
#include "map/symbology/symbol.hpp"

namespace tolvane::data {
class Dataset;
}

namespace tolvane::map::style {

// The symbology library's records, named here for the map model.
using Color = Rgba;
using Symbol = map::Symbol;
using Marker = map::MarkerShape;
using LineStroke = map::LineStroke;
using FillLayer = map::FillLayer;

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
