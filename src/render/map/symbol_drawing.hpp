// Feature drawing helpers: a feature's lines stroked, its polygons filled and
// outlined (even-odd), its point markers culled and drawn, its stacked line
// strokes, and the highlight of a selected feature in the selection colour
// (0, 229, 255). Widths and sizes are points times the context's symbol scale.
#pragma once

#include <optional>
#include <span>

#include "data/geometry/geometry.hpp"
#include "map/symbology/line_stroke.hpp"
#include "map/symbology/symbol.hpp"
#include "render/canvas.hpp"
#include "render/map/markers.hpp"
#include "render/map/path_building.hpp"

namespace tolvane::render {

inline constexpr map::Rgba kSelectionColour{0, 229, 255, 255};

void stroke_lines(const DrawContext& ctx, Canvas& canvas, std::span<const data::Line> lines, const Paint& paint,
                  float width);

struct Outline {
  Paint paint;
  float width = 0;
};
void fill_and_outline_polygon(const DrawContext& ctx, Canvas& canvas, std::span<const data::Polygon> polygons,
                              const std::optional<Paint>& fill, const std::optional<Outline>& outline);

void draw_highlighted_marker(const DrawContext& ctx, Canvas& canvas, double x, double y, const map::Symbol& symbol);

void draw_marker_layers(const DrawContext& ctx, Canvas& canvas, double x, double y, const map::Symbol& symbol,
                        std::span<const map::LineStroke> strokes, float angle, std::optional<map::Rgba> halo);

// Each stroke in turn: colour, width, offset to the right, cap, join and dash;
// dash phases follow the sub-path offsets when there is one per sub-path.
void draw_line_strokes(const DrawContext& ctx, Canvas& canvas, const Path& path, const map::Symbol& symbol,
                       std::span<const map::LineStroke> strokes, const SubpathOffsets& offsets,
                       std::span<const data::Line> lines);

// A dash pattern is drawn only when it is at least a device pixel long and
// lays at most 100,000 dash pairs along the path; otherwise the stroke is solid.
bool dash_is_drawable(const StrokeDash& dash, const Path& path);

void draw_feature_line_strokes(const DrawContext& ctx, Canvas& canvas, std::span<const data::Line> lines,
                               const map::Symbol& symbol, std::span<const map::LineStroke> strokes);

void draw_selected_feature(const DrawContext& ctx, Canvas& canvas, const data::Geometry& g, const map::Symbol& symbol,
                           std::span<const map::LineStroke> strokes, float angle);

// Each stroke that draws anything, 3 points wider, in the selection colour.
std::vector<map::LineStroke> highlight_strokes(std::span<const map::LineStroke> strokes, const map::Symbol& symbol);

}  // namespace tolvane::render
