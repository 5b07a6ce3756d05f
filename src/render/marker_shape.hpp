// The stored form of a point marker's shape: the plain shapes as their names
// ("Circle"), a font character as {"Char":{"ch":"A","font":"Name"}} ("font"
// left out for the default font). Written by the project file and the map
// renderer's draw-order spill, read back here with the JSON reader's errors
// ("... at line L column C"). Font names are cleaned and interned for the
// life of the process.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tolvane::render {

enum class MarkerKind : std::uint8_t { Circle = 0, Square, Triangle, Diamond, Star, Char };

struct MarkerGlyph {
  char32_t ch = 0;
  std::string_view font;  // interned; empty means the default font
  friend bool operator==(const MarkerGlyph&, const MarkerGlyph&) = default;
};

struct MarkerShape {
  MarkerKind kind = MarkerKind::Circle;
  MarkerGlyph glyph;  // only for Char
  friend bool operator==(const MarkerShape&, const MarkerShape&) = default;
};

// A JSON reader over a text, counting lines and columns for its messages.
class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : text_(text) {}
  std::string_view text() const { return text_; }
  std::size_t pos = 0;
  int depth = 0;
  std::string error(std::string_view message) const;
  void skip_ws();
  bool at_end() const { return pos >= text_.size(); }
  char peek() const { return text_[pos]; }
  std::expected<std::string, std::string> read_string();
  // Skips one whole value of any type.
  std::expected<void, std::string> skip_value();

 private:
  std::string_view text_;
};

std::expected<MarkerKind, std::string> marker_variant_from_name(std::string_view name);
std::expected<MarkerShape, std::string> deserialize_marker_shape(JsonCursor& cur);
std::expected<std::string_view, std::string> deserialize_glyph_font(JsonCursor& cur);
// A whole text holding one marker shape and nothing else.
std::expected<MarkerShape, std::string> read_marker_shape(std::string_view json);
std::string write_marker_shape(const MarkerShape& shape);

}  // namespace tolvane::render
