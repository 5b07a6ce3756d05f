// The point, line and polygon symbol of a feature: fill and outline colours,
// outline width and marker size in points, and the point marker (a shape or a
// character of a font). Every renderer resolves a feature to one Symbol.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "map/symbology/rgba.hpp"

namespace tolvane::data {
enum class GeometryKind : uint8_t;
}

namespace tolvane::map {

// A character marker: one character and the font family it is drawn in
// (empty for the label font). The font name is interned, see font_names.hpp.
struct Glyph {
  std::string ch;
  std::string_view font;

  // The record's "font": null or absent gives the empty name; a text is
  // cleaned and interned; anything else is an error.
  static std::expected<std::string_view, std::string> read_font(const nlohmann::json* j);
  friend bool operator==(const Glyph& a, const Glyph& b) { return a.ch == b.ch && a.font == b.font; }
};

struct MarkerShape {
  enum class Kind : uint8_t { Circle = 0, Square = 1, Triangle = 2, Diamond = 3, Star = 4, Char = 5 };
  Kind kind = Kind::Circle;
  Glyph glyph;  // only for Char

  static std::expected<Kind, std::string> from_name(std::string_view name);
  // A variant (by name or index 0..5) with its content (null or absent for the
  // five shapes; a Glyph for Char).
  static std::expected<MarkerShape, std::string> read_variant(const nlohmann::json& variant,
                                                              const nlohmann::json* content);
  // The record form: "Circle" ... or {"Char": {"ch": .., "font": ..}}.
  static std::expected<MarkerShape, std::string> from_json(const nlohmann::json& j);
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const MarkerShape& a, const MarkerShape& b) {
    return a.kind == b.kind && (a.kind != Kind::Char || a.glyph == b.glyph);
  }
};

struct Symbol {
  Rgba fill;
  Rgba stroke;
  float stroke_width = 0;
  float size = 0;
  MarkerShape marker;

  // A fresh class symbol with the colours a user set by hand on the earlier
  // one carried over: a colour counts as hand-set when it differs from the
  // ramp colour the earlier symbol was built with (or, for an outline, from
  // the outline derived from its fill). Marker, width and size stay fresh.
  static Symbol keep_hand_colours(Symbol fresh, const Symbol& earlier, Rgba built_with,
                                  data::GeometryKind kind);

  friend bool operator==(const Symbol&, const Symbol&) = default;
};

}  // namespace tolvane::map
