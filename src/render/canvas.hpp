// The one drawing surface: a premultiplied RGBA pixmap, optionally paired
// with a vector Recording for PDF and SVG export. On a recording canvas every
// call that can be expressed as vectors is recorded; everything else is
// rasterised into the pixmap and moved into the recording as a picture before
// the next vector item, so the recording keeps the exact painting order.
// A canvas belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "render/error.hpp"
#include "render/paint.hpp"
#include "render/path.hpp"
#include "render/pixmap.hpp"
#include "render/raster.hpp"
#include "render/recording.hpp"

namespace tolvane::render {

std::optional<BlendMode> blend_mode_from_raster(RasterBlend b);
RasterBlend raster_blend(BlendMode b);

class Canvas {
 public:
  // Refuses a zero side or a width above 536,870,911; a pixmap that cannot
  // be allocated is an error too.
  static std::expected<Canvas, RenderError> create(std::uint32_t width, std::uint32_t height);
  static std::expected<Canvas, RenderError> create_recording(std::uint32_t width, std::uint32_t height);

  void fill_path(const Path& path, const Paint& paint, FillRule rule, const Affine& transform,
                 const Mask* mask = nullptr);
  void stroke_path(const Path& path, const Paint& paint, const Stroke& stroke, const Affine& transform,
                   const Mask* mask = nullptr);
  // The same, handing over a path no longer needed (kept without a copy while batching).
  void fill_path(Path&& path, const Paint& paint, FillRule rule, const Affine& transform, const Mask* mask = nullptr);
  void stroke_path(Path&& path, const Paint& paint, const Stroke& stroke, const Affine& transform,
                   const Mask* mask = nullptr);
  void fill_rect(RectF rect, const Paint& paint, const Affine& transform, const Mask* mask = nullptr);
  void draw_pixmap(std::int32_t x, std::int32_t y, const Pixmap& src, const PixmapPaint& paint,
                   const Affine& transform, const Mask* mask = nullptr);
  void draw_canvas(Canvas other, const Affine& transform, float opacity, BlendMode blend,
                   std::optional<RecordedClip> clip);
  void record_glyphs(GlyphRun run);
  void record_fill(const Path& path, RecordedPaint paint, FillRule rule);
  void flush_raster_to_recording();
  // Groups on the recording (nothing without one); pending pixels are moved first.
  void push_group(float opacity, BlendMode blend, std::optional<RecordedClip> clip);
  void pop_group();

  std::optional<Recording> into_recording() &&;
  Pixmap into_pixmap() && {
    flush_jobs();
    return std::move(pixmap_);
  }

  // While batching, solid fills and strokes without a mask, and pixel work
  // handed to draw_pixels, wait and are then drawn together: their coverage
  // on all cores, their pixels in the order they came. Reading the pixels,
  // any other drawing and turning batching off draw what waits first, so the
  // pixels are always those of drawing each call at once. Only a canvas
  // without a recording batches.
  void set_batching(bool on);
  bool batching() const { return batching_; }
  // Direct writes to the pixels, in drawing order.
  void draw_pixels(raster::PixelWork work);

  std::uint32_t width() const { return pixmap_.width(); }
  std::uint32_t height() const { return pixmap_.height(); }
  Pixmap& pixmap() {
    flush_jobs();
    return pixmap_;
  }
  const Pixmap& pixmap() const {
    flush_jobs();
    return pixmap_;
  }
  // Direct pixel writes on a recording canvas must call mark_raster_pending.
  void mark_raster_pending() {
    if (rec_) rec_->pending = true;
  }
  bool has_recording() const { return rec_.has_value(); }
  const Recording* recording() const { return rec_ ? &rec_->recording : nullptr; }
  bool overflowed() const { return rec_ && rec_->recording.overflowed(); }
  const Affine& base_transform() const;
  void set_base_transform(const Affine& base) {
    if (rec_) rec_->base = base;
  }

 private:
  struct RecordingState {
    Recording recording;
    Affine base;
    bool pending = false;
  };
  explicit Canvas(Pixmap pm) : pixmap_(std::move(pm)) {}
  struct Region {
    std::int64_t x0, y0;
    std::uint32_t w, h;
  };
  std::optional<Region> scratch_region(RectF bounds) const;
  void queue(raster::Job job);
  void flush_jobs() const {
    if (!jobs_.empty()) draw_waiting();
  }
  void draw_waiting() const;

  // Mutable so that reading the pixels of a const canvas draws what waits.
  mutable Pixmap pixmap_;
  std::optional<RecordingState> rec_;
  mutable std::vector<raster::Job> jobs_;
  mutable std::size_t job_points_ = 0;
  bool batching_ = false;
};

}  // namespace tolvane::render
