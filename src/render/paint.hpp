// What the rasteriser draws with: shaders (solid, linear, radial, sweep,
// pattern), the blend modes it supports, strokes with optional dashes and
// coverage masks. Colours here are straight (not premultiplied) floats 0..1;
// the rasteriser premultiplies them itself.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "render/affine.hpp"

namespace tolvane::render {

class Pixmap;

struct ColorF {
  float r = 0, g = 0, b = 0, a = 1;
  static ColorF from_rgba8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
  }
  // Packed with red in the lowest byte and alpha in the highest.
  static ColorF from_packed(std::uint32_t c) {
    return from_rgba8(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24);
  }
  friend bool operator==(const ColorF&, const ColorF&) = default;
};

struct GradientStop {
  float offset = 0;
  ColorF color;
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

enum class FillRule : std::uint8_t { NonZero = 0, EvenOdd = 1 };
enum class LineCap : std::uint8_t { Butt = 0, Round = 1, Square = 2 };
enum class LineJoin : std::uint8_t { Miter = 0, MiterClip = 1, Round = 2, Bevel = 3 };

// The rasteriser's full set of blend modes.
enum class RasterBlend : std::uint8_t {
  Clear, Source, Destination, SourceOver, DestinationOver, SourceIn, DestinationIn, SourceOut,
  DestinationOut, SourceAtop, DestinationAtop, Xor, Plus, Multiply, Screen, Overlay, Darken,
  Lighten, ColorDodge, ColorBurn, HardLight, SoftLight, Difference, Exclusion
};

enum class FilterQuality : std::uint8_t { Nearest, Bilinear, Bicubic };

// What a gradient does past its ends: hold the end colours, mirror, or start over.
enum class SpreadMode : std::uint8_t { Pad, Reflect, Repeat };

struct SolidShader {
  ColorF color;
};
struct LinearShader {
  std::vector<GradientStop> stops;
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  Affine transform;
  SpreadMode spread = SpreadMode::Pad;
};
// From the circle (fx, fy, fr) to the circle (cx, cy, r).
struct RadialShader {
  std::vector<GradientStop> stops;
  float fx = 0, fy = 0, fr = 0, cx = 0, cy = 0, r = 0;
  Affine transform;
  SpreadMode spread = SpreadMode::Pad;
};
// Colours by angle around (cx, cy), from start to end angle in degrees, clockwise on screen.
struct SweepShader {
  std::vector<GradientStop> stops;
  float cx = 0, cy = 0, start_angle = 0, end_angle = 360;
  Affine transform;
  SpreadMode spread = SpreadMode::Pad;
};
// Another pixmap repeated in both directions; the pixmap must outlive the paint.
struct PatternShader {
  const Pixmap* pixmap = nullptr;
  FilterQuality quality = FilterQuality::Bilinear;
  float opacity = 1;
  Affine transform;
  bool clamp_edges = false;  // edge pixels repeated beyond the picture instead of the picture tiled
};

using Shader = std::variant<SolidShader, LinearShader, RadialShader, SweepShader, PatternShader>;

struct Paint {
  Shader shader = SolidShader{};
  RasterBlend blend = RasterBlend::SourceOver;
  bool anti_alias = true;
};

struct StrokeDash {
  std::vector<float> intervals;
  float offset = 0;
};

struct Stroke {
  float width = 1;
  float miter_limit = 4;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  std::optional<StrokeDash> dash;
};

struct PixmapPaint {
  float opacity = 1;
  RasterBlend blend = RasterBlend::SourceOver;
  FilterQuality quality = FilterQuality::Nearest;
};

// Coverage 0..255 per pixel of the target pixmap; drawing lands only where it is above 0.
struct Mask {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> coverage;
};

}  // namespace tolvane::render
