// The anti-aliasing rasteriser behind the canvas: fills, strokes (with
// dashing), pixmap drawing and coverage of a path, all into premultiplied
// RGBA pixmaps. What cannot be drawn (non-finite input, empty paths, paints
// without stops) is silently left out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>

#include "render/paint.hpp"
#include "render/path.hpp"
#include "render/pixmap.hpp"

namespace tolvane::render::raster {

void fill_path(Pixmap& dst, const Path& path, const Paint& paint, FillRule rule, const Affine& transform,
               const Mask* mask);
void stroke_path(Pixmap& dst, const Path& path, const Paint& paint, const Stroke& stroke,
                 const Affine& transform, const Mask* mask);
void fill_rect(Pixmap& dst, RectF rect, const Paint& paint, const Affine& transform, const Mask* mask);
void draw_pixmap(Pixmap& dst, std::int32_t x, std::int32_t y, const Pixmap& src, const PixmapPaint& paint,
                 const Affine& transform, const Mask* mask);

// A fill (no stroke) or a stroke in one colour, or direct pixel work, kept
// to be drawn later with others.
struct PathJob {
  Path path;
  ColorF color;
  RasterBlend blend = RasterBlend::SourceOver;
  bool anti_alias = true;
  FillRule rule = FillRule::NonZero;
  std::optional<Stroke> stroke;
  Affine transform;
};
using PixelWork = std::function<void(Pixmap&)>;
using Job = std::variant<PathJob, PixelWork>;

// Draws the jobs in order. The coverage of the paths is worked out on all
// cores, the pixels are laid one job after another, so the pixels are those
// of drawing each job alone in the same order.
void draw_jobs(Pixmap& dst, std::span<const Job> jobs);

// The path cut into its dashes (curves flattened first); none when nothing is left.
std::optional<Path> dash_path(const Path& path, const StrokeDash& dash, float resolution_scale);

// Calls visit(x, y, coverage 0..1) for every pixel the path, mapped by the
// transform, covers inside [0, width) × [0, height) (non-zero rule).
void path_coverage(const Path& path, const Affine& transform, std::uint32_t width, std::uint32_t height,
                   const std::function<void(std::int32_t, std::int32_t, float)>& visit);

}  // namespace tolvane::render::raster
