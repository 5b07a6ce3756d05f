// How the features of a vector layer are drawn: one symbol for all (Single),
// a symbol per value (Unique Values), per numeric range (Graduated Colors), or
// a size growing with a value (Proportional Symbols). Builders return a new
// renderer or an error text and change nothing themselves; look-ups never fail.
// Masks: feature i takes part unless the mask has an entry i equal to 0.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "data/dataset.hpp"
#include "map/symbology/class_method.hpp"
#include "map/symbology/fill.hpp"
#include "map/symbology/line_stroke.hpp"
#include "map/symbology/ramp.hpp"
#include "map/symbology/symbol.hpp"

namespace tolvane::data::query {
struct Expression;
}

namespace tolvane::map {

struct SingleRenderer {
  Symbol symbol;
  friend bool operator==(const SingleRenderer&, const SingleRenderer&) = default;
};

struct UniqueRenderer {
  std::string field;  // empty when classed by `expression`
  std::vector<std::pair<std::string, Symbol>> classes;
  Symbol other;
  Ramp ramp;
  std::map<std::string, std::string> class_labels;
  std::optional<std::string> other_label;
  std::map<std::string, std::vector<LineStroke>> class_strokes;
  std::vector<LineStroke> other_strokes;
  std::map<std::string, std::vector<FillLayer>> class_fills;
  std::vector<FillLayer> other_fills;
  std::optional<std::string> expression;
  friend bool operator==(const UniqueRenderer&, const UniqueRenderer&) = default;
};

struct GraduatedRenderer {
  std::string field;
  std::vector<double> breaks;  // ascending inclusive upper bounds, one per class
  std::vector<Symbol> symbols;
  Ramp ramp;
  ClassMethod method = ClassMethod::NaturalBreaks;
  double min = 0;
  uint32_t classes = 0;
  std::map<uint64_t, std::string> class_labels;
  std::map<uint64_t, std::vector<LineStroke>> class_strokes;
  std::map<uint64_t, std::vector<FillLayer>> class_fills;
  friend bool operator==(const GraduatedRenderer&, const GraduatedRenderer&) = default;
};

struct ProportionalRenderer {
  std::string field;
  Symbol base;
  float min_size = 4;
  float max_size = 28;
  double min = 0;
  double max = 0;
  friend bool operator==(const ProportionalRenderer&, const ProportionalRenderer&) = default;
};

// A feature's class: a class index, "other values" (Unique Values), or none.
struct ClassMatch {
  enum class Kind : uint8_t { Class, Other, None };
  Kind kind = Kind::None;
  size_t index = 0;
  static ClassMatch of(size_t i) { return {Kind::Class, i}; }
  static ClassMatch other() { return {Kind::Other, 0}; }
  static ClassMatch none() { return {Kind::None, 0}; }
  friend bool operator==(const ClassMatch&, const ClassMatch&) = default;
};

// How a command names one class.
struct ClassKey {
  enum class Kind : uint8_t { Index, Other, Value };
  Kind kind = Kind::Index;
  uint64_t index = 0;
  std::string value;
};

struct LegendRow {
  std::string label;
  Symbol symbol;
  bool other = false;
  friend bool operator==(const LegendRow&, const LegendRow&) = default;
};

// A class edit by command: label, colour (with "given without alpha"), outline.
struct ClassEdit {
  std::optional<std::string> label;
  std::optional<Rgba> color;
  bool color_without_alpha = false;
  std::optional<Rgba> outline;
};

// The symbol of a feature with its class's own lists (null: none of its own).
struct ClassStyle {
  Symbol symbol;
  const std::vector<LineStroke>* strokes = nullptr;
  const std::vector<FillLayer>* fills = nullptr;
};

struct Renderer;

// A Unique Values build: the renderer, the features left out past the class
// limit (only features with a geometry count), and whether the order is numeric.
struct UniqueBuild;

struct Renderer {
  std::variant<SingleRenderer, UniqueRenderer, GraduatedRenderer, ProportionalRenderer> v;

  // Builders.
  static std::expected<UniqueBuild, std::string> unique_values_for_field(
      const data::Dataset& table, const data::Mask& mask, std::string_view field,
      const Ramp& ramp, const Symbol& base);
  static std::expected<UniqueBuild, std::string> unique_values_for_expression(
      const data::Dataset& table, const data::Mask& mask, std::string_view expression,
      const Ramp& ramp, const Symbol& base, uint32_t class_limit);
  static std::expected<Renderer, std::string> graduated_for_field(
      const data::Dataset& table, const data::Mask& mask, std::string_view field,
      uint32_t classes, ClassMethod method, const Ramp& ramp, const Symbol& base);
  static std::expected<Renderer, std::string> graduated_from_breaks(
      const data::Dataset& table, const data::Mask& mask, std::string_view field,
      std::vector<double> breaks, const Ramp& ramp, const Symbol& base);
  static std::expected<Renderer, std::string> proportional_for_field(
      const data::Dataset& table, const data::Mask& mask, std::string_view field,
      const Symbol& base);

  // Class edits that keep the rest of the renderer.
  void recolor(const Ramp& ramp, data::GeometryKind kind);
  void keep_hand_edits(const Renderer& previous, data::GeometryKind kind);
  std::expected<void, std::string> set_class_strokes(const ClassKey& key, std::vector<LineStroke> strokes);
  std::expected<void, std::string> set_class_fills(const ClassKey& key, std::vector<FillLayer> fills);
  std::expected<LegendRow, std::string> style_class(const ClassKey& key, const ClassEdit& edit,
                                                    data::GeometryKind kind);
  // Every symbol (single, each class and other values, proportional base)
  // takes what is given; what is not given stays.
  void set_outline(std::optional<Rgba> color, std::optional<float> width);
  // A given marker replaces each symbol's; then a character makes a shape a
  // glyph (in the given font, else the label font) or replaces a glyph's, a
  // font alone changes glyphs only, and a given size replaces the size.
  void set_marker(std::optional<MarkerShape> marker, std::optional<std::string_view> ch,
                  std::optional<std::string_view> font, std::optional<float> size);

  // Unique Values order and labels.
  std::vector<size_t> unique_display_order() const;
  std::string unique_class_label(std::string_view value) const;

  // Per-feature look-ups. `compiled` is the renderer's expression parsed once
  // (Unique Values with an expression), or null when it has none or did not parse.
  ClassMatch match_class(const data::Dataset& table, size_t feature,
                         const data::query::Expression* compiled,
                         std::optional<double> scale = std::nullopt) const;
  ClassMatch class_of_feature(const data::Dataset& table, size_t feature) const;
  Symbol class_symbol(const data::Dataset& table, size_t feature, ClassMatch match) const;
  std::pair<Symbol, const std::vector<LineStroke>*> class_symbol_and_strokes(
      const data::Dataset& table, size_t feature) const;
  const std::vector<FillLayer>* class_fills_of_feature(const data::Dataset& table, size_t feature) const;
  const std::vector<LineStroke>* class_strokes_of_feature(const data::Dataset& table, size_t feature) const;
  ClassStyle class_style(const data::Dataset& table, size_t feature) const;
  ClassStyle class_style_compiled(const data::Dataset& table, size_t feature,
                                  const data::query::Expression* compiled) const;
  Symbol feature_symbol(const data::Dataset& table, size_t feature) const;
  Symbol representative_symbol() const;

  // Legends.
  std::vector<LegendRow> legend_entries() const;
  std::vector<LegendRow> legend_rows(const data::Dataset& table, const data::Mask& mask,
                                     bool scale_known, double scale) const;

  friend bool operator==(const Renderer&, const Renderer&) = default;
};

struct UniqueBuild {
  Renderer renderer;
  uint64_t left_out = 0;
  bool numeric = false;
};

namespace symbology {

std::string class_key_error(const Renderer& r);
// "{low} – {high}" with an en dash, both numbers short.
std::string range_label(double low, double high);
// 2.5B, 1.0M, 12K, 250, 3.14, 0.50.
std::string compact_number(double x);

// The first field whose name matches ignoring ASCII case.
std::optional<size_t> find_field(const data::Dataset& table, std::string_view name);
// The feature's value of a field; Null when the feature lacks it.
const data::Value& value_of(const data::Dataset& table, size_t feature, size_t field);
// The numeric reading of a value: Int, finite Float, Bool 1/0, trimmed numeric Text.
std::optional<double> number_of(const data::Value& v);

}  // namespace symbology

namespace text {
// Control characters to spaces, trimmed, at most 200 characters, trimmed again.
std::string clean_class_label(std::string_view text);
}  // namespace text

}  // namespace tolvane::map
