// Point markers: the outline of a marker shape around a device point, the
// single marker (fill, stroke, optional halo), the layered marker (several
// layers with offsets and rotation) and the marker's reach from its point.
// Nothing here fails: what cannot be formed is not drawn.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "map/symbology/line_stroke.hpp"
#include "map/symbology/symbol.hpp"
#include "render/canvas.hpp"
#include "render/path.hpp"

namespace tolvane::render {

// A font glyph as a marker: its outline in em units and how far it reaches
// from its centre, as a fraction of the marker size.
struct GlyphOutline {
  Path path;
  float extent = 0.6f;
};

// Where font-marker outlines come from: by default the installed fonts
// (glyph_outlines.hpp); tests may put another source in its place.
using GlyphOutlineSource = std::function<std::shared_ptr<const GlyphOutline>(std::string_view font, std::string_view ch)>;
void set_glyph_outline_source(GlyphOutlineSource source);
std::shared_ptr<const GlyphOutline> glyph_outline(std::string_view font, std::string_view ch);

// One entry of the marker layers a symbology hands to the point drawing.
struct MarkerLayerSetting {
  enum class Kind : uint8_t { Shape, LineMark, NotMarker };
  Kind kind = Kind::Shape;
  map::MarkerShape shape;
  float size = 0;
  float dx = 0, dy = 0;
  float rotation = 0;  // degrees, clockwise on screen
  bool rotates_with_feature = false;
  std::optional<float> stroke_width;
  std::optional<map::Rgba> stroke;
  std::optional<map::Rgba> fill;
};

// A point's stacked strokes read as marker layers: a stroke with markers is a
// shape layer in the stroke's colour; a plain stroke is not a marker.
std::vector<MarkerLayerSetting> marker_layers_of(std::span<const map::LineStroke> strokes);

std::optional<Path> marker_path(float x, float y, float half, const map::MarkerShape& shape);

void draw_marker(Canvas& canvas, float x, float y, const map::Symbol& symbol, float opacity,
                 std::optional<map::Rgba> halo, float scale);

void draw_layered_marker(Canvas& canvas, float x, float y, const map::Symbol& symbol,
                         std::span<const MarkerLayerSetting> layers, float rotation,
                         std::optional<map::Rgba> halo, float scale);

// Reach in symbol units; the caller multiplies by the symbol scale.
float marker_extent(const map::Symbol& symbol, std::span<const MarkerLayerSetting> layers);

}  // namespace tolvane::render
