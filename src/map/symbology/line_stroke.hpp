// The strokes of a line symbol (and the marks of a point symbol): colour,
// width, offset, cap, join, dash pattern and markers along the line, with the
// readers of the names commands accept and the clamp every creating path
// applies, so drawing code only meets numbers within their ranges.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "map/symbology/rgba.hpp"
#include "map/symbology/symbol.hpp"

namespace tolvane::map {

enum class LineCap : uint8_t { Round, Butt, Square };
enum class LineJoin : uint8_t { Round, Miter, Bevel };

std::optional<LineCap> parse_line_cap(std::string_view text);
std::optional<LineJoin> parse_line_join(std::string_view text);

// 1 to 8 lengths in points, dash and gap in turn; an odd count repeats.
struct Dash {
  std::array<float, 8> lengths{};
  uint8_t count = 0;

  // None (a solid line) unless 1..8 finite lengths within 0..500 with a positive sum.
  static std::optional<Dash> from_lengths(std::span<const float> lengths);
  std::span<const float> view() const { return {lengths.data(), count}; }
  friend bool operator==(const Dash& a, const Dash& b) {
    return a.count == b.count && std::equal(a.lengths.begin(), a.lengths.begin() + a.count, b.lengths.begin());
  }
};

// Where markers sit along a line, as a bit set.
namespace marker_placement {
constexpr uint8_t kInterval = 1, kVertices = 2, kInnerVertices = 4, kFirst = 8, kLast = 16,
                  kMiddle = 32, kSegmentMiddles = 64;
std::optional<uint8_t> parse(std::string_view text);
// "\"interval\", \"vertices\", ..." for error messages.
std::string choices_text();
}  // namespace marker_placement

struct LineMarkers {
  MarkerShape mark;
  float size = 4;
  uint8_t at = marker_placement::kInterval;
  float interval = 12;
  float offset_along = 0;
  bool rotate = true;
  float average_angle = 0;
  float angle = 0;
  std::optional<Rgba> outline;
  friend bool operator==(const LineMarkers&, const LineMarkers&) = default;
};

struct LineStroke {
  std::optional<Rgba> color;  // none: the symbol's outline colour
  std::optional<float> width;  // none: the symbol's stroke width
  float offset = 0;            // points, positive to the right of the line's direction
  LineCap cap = LineCap::Round;
  LineJoin join = LineJoin::Round;
  int32_t level = 0;
  std::optional<Dash> dash;
  std::optional<LineMarkers> markers;

  static LineStroke clamp(LineStroke s);
  friend bool operator==(const LineStroke&, const LineStroke&) = default;
};

// x reduced into [0, 360), the remainder taking the divisor's sign (-90 gives 270).
double reduce_degrees(double x);

}  // namespace tolvane::map
