// The per-feature style of a vector layer for one drawing pass. SymbolBy::compile
// parses the layer's expressions once (a text that does not parse is dropped);
// the per-feature calls only evaluate. A StyleContext borrows the layer's
// records, which must outlive it unchanged, and is used on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "map/symbology/renderer.hpp"

namespace tolvane::map {

struct StyleContext;
struct StyledLayer;
struct ColourCache;

// Expressions overriding parts of each feature's symbol; each optional.
struct SymbolBy {
  std::optional<std::string> size, fill, stroke, stroke_width, angle;
  bool any() const { return size || fill || stroke || stroke_width || angle; }

  // Once per layer and pass: parses the expressions and notes the map scale.
  static StyleContext compile(const StyledLayer& layer, bool scale_known, double scale);
  // The overrides of one feature's symbol.
  static Symbol apply(const StyleContext& ctx, size_t feature, Symbol s);
  // A point symbol's marks scaled with its size expression; none: the strokes unchanged.
  static std::optional<std::vector<LineStroke>> scaled_marks(const StyleContext& ctx, size_t feature,
                                                             const std::vector<LineStroke>& strokes);
  static std::optional<double> number_for(const StyleContext& ctx, const data::query::Expression* e,
                                          size_t feature);
  static std::optional<Rgba> color_for(const StyleContext& ctx, const data::query::Expression* e,
                                       ColourCache& cache, size_t feature);

  friend bool operator==(const SymbolBy&, const SymbolBy&) = default;
};

// A point marker turned by a field's value (degrees clockwise, or anticlockwise).
struct MarkerRotation {
  std::string field;
  bool counterclockwise = false;

  float angle_for(const data::Dataset& table, size_t feature) const;
  friend bool operator==(const MarkerRotation&, const MarkerRotation&) = default;
};

// What the per-feature style reads of a layer (all borrowed).
struct StyledLayer {
  const data::Dataset* table = nullptr;
  bool graphics = false;
  const Renderer* renderer = nullptr;
  const SymbolBy* symbol_by = nullptr;
  const MarkerRotation* marker_rotation = nullptr;
  const std::vector<LineStroke>* line_strokes = nullptr;
  const std::vector<FillLayer>* fill_layers = nullptr;
  // The style of a graphics layer's feature, read from its own fields.
  std::function<Symbol(size_t)> graphics_style;
};

struct ColourCache {
  std::string text;
  std::optional<Rgba> result;
  bool filled = false;
  bool busy = false;
};

struct StyleContext {
  std::optional<double> scale;  // set when known, finite and above 0
  struct Overrides {
    std::shared_ptr<const data::query::Expression> size, fill, stroke, stroke_width, angle;
  };
  std::optional<Overrides> symbol_by;
  mutable ColourCache fill_cache;
  mutable ColourCache stroke_cache;
  bool point_layer = false;
  struct ClassExpression {
    std::optional<double> scale;
    std::shared_ptr<const data::query::Expression> expr;  // null: did not parse
  };
  std::optional<ClassExpression> class_expression;
  StyledLayer layer;
};

namespace symbology {

Symbol feature_style(const StyleContext& ctx, size_t feature);
std::pair<Symbol, const std::vector<LineStroke>*> feature_style_with_strokes(const StyleContext& ctx,
                                                                             size_t feature);
std::tuple<Symbol, const std::vector<LineStroke>*, const std::vector<FillLayer>*> feature_style_full(
    const StyleContext& ctx, size_t feature);

// The marker angle of a point feature: the angle expression, else the rotation field, else 0.
float marker_angle(const StyleContext& ctx, size_t feature);

// Whether the table holds features of a kind: 0 points, 1 lines, 2 polygons.
bool table_has_geometry_kind(const data::Dataset& table, int kind);

}  // namespace symbology
}  // namespace tolvane::map
