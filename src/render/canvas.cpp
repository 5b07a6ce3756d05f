#include "render/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geom/saturate.hpp"
#include "render/raster.hpp"

namespace tolvane::render {

std::optional<BlendMode> blend_mode_from_raster(RasterBlend b) {
  switch (b) {
    case RasterBlend::SourceOver: return BlendMode::Normal;
    case RasterBlend::Multiply: return BlendMode::Multiply;
    case RasterBlend::Screen: return BlendMode::Screen;
    case RasterBlend::Overlay: return BlendMode::Overlay;
    case RasterBlend::Darken: return BlendMode::Darken;
    case RasterBlend::Lighten: return BlendMode::Lighten;
    case RasterBlend::Difference: return BlendMode::Difference;
    default: return std::nullopt;
  }
}

RasterBlend raster_blend(BlendMode b) {
  switch (b) {
    case BlendMode::Normal: return RasterBlend::SourceOver;
    case BlendMode::Multiply: return RasterBlend::Multiply;
    case BlendMode::Screen: return RasterBlend::Screen;
    case BlendMode::Overlay: return RasterBlend::Overlay;
    case BlendMode::Darken: return RasterBlend::Darken;
    case BlendMode::Lighten: return RasterBlend::Lighten;
    case BlendMode::Difference: return RasterBlend::Difference;
  }
  return RasterBlend::SourceOver;
}

std::expected<Canvas, RenderError> Canvas::create(std::uint32_t width, std::uint32_t height) {
  auto pm = Pixmap::create(width, height);
  if (!pm) return std::unexpected(pm.error());
  return Canvas(std::move(*pm));
}

std::expected<Canvas, RenderError> Canvas::create_recording(std::uint32_t width, std::uint32_t height) {
  auto c = create(width, height);
  if (c) c->rec_.emplace(RecordingState{Recording(float(width), float(height)), Affine::identity(), false});
  return c;
}

const Affine& Canvas::base_transform() const {
  static const Affine identity;
  return rec_ ? rec_->base : identity;
}

std::optional<Canvas::Region> Canvas::scratch_region(RectF b) const {
  const float w = float(width()), h = float(height());
  float cl = 0, ct = 0, cr = w, cb = h;
  if (!rec_->base.is_identity()) {
    // Under a base transform the region keeps its own origin, at most canvas-sized.
    cl = b.left;
    ct = b.top;
    cr = b.left + w;
    cb = b.top + h;
  }
  const double x0 = std::floor(std::max(b.left, cl)), y0 = std::floor(std::max(b.top, ct));
  const double x1 = std::ceil(std::min(b.right, cr)), y1 = std::ceil(std::min(b.bottom, cb));
  if (!(x1 > x0) || !(y1 > y0) || !std::isfinite(x0) || !std::isfinite(y0)) return std::nullopt;
  const auto rw = geom::saturate_cast<std::uint32_t>(x1 - x0);
  const auto rh = geom::saturate_cast<std::uint32_t>(y1 - y0);
  if (rw < 1 || rh < 1 || rw > kMaxPixmapWidth) return std::nullopt;
  return Region{std::int64_t(x0), std::int64_t(y0), rw, rh};
}

void Canvas::set_batching(bool on) {
  if (!on) flush_jobs();
  batching_ = on && !rec_;
}

void Canvas::queue(raster::Job job) {
  if (const auto* p = std::get_if<raster::PathJob>(&job)) job_points_ += p->path.points().size();
  jobs_.push_back(std::move(job));
  // A batch large enough to keep every core busy, small enough to keep its coverage in memory.
  if (jobs_.size() >= 4096 || job_points_ >= (std::size_t{1} << 20)) draw_waiting();
}

void Canvas::draw_waiting() const {
  std::vector<raster::Job> jobs = std::move(jobs_);
  jobs_.clear();
  job_points_ = 0;
  raster::draw_jobs(pixmap_, jobs);
}

void Canvas::draw_pixels(raster::PixelWork work) {
  if (batching_) {
    queue(std::move(work));
    return;
  }
  work(pixmap_);
  mark_raster_pending();
}

void Canvas::fill_path(Path&& path, const Paint& paint, FillRule rule, const Affine& transform, const Mask* mask) {
  const auto* s = std::get_if<SolidShader>(&paint.shader);
  if (batching_ && !mask && s) {
    queue(raster::PathJob{std::move(path), s->color, paint.blend, paint.anti_alias, rule, std::nullopt, transform});
    return;
  }
  fill_path(static_cast<const Path&>(path), paint, rule, transform, mask);
}

void Canvas::stroke_path(Path&& path, const Paint& paint, const Stroke& stroke, const Affine& transform,
                         const Mask* mask) {
  const auto* s = std::get_if<SolidShader>(&paint.shader);
  if (batching_ && !mask && s) {
    queue(raster::PathJob{std::move(path), s->color, paint.blend, paint.anti_alias, FillRule::NonZero, stroke, transform});
    return;
  }
  stroke_path(static_cast<const Path&>(path), paint, stroke, transform, mask);
}

void Canvas::fill_path(const Path& path, const Paint& paint, FillRule rule, const Affine& transform,
                       const Mask* mask) {
  if (batching_ && !mask) {
    if (const auto* s = std::get_if<SolidShader>(&paint.shader)) {
      queue(raster::PathJob{path, s->color, paint.blend, paint.anti_alias, rule, std::nullopt, transform});
      return;
    }
  }
  flush_jobs();
  if (mask || !rec_ || paint.blend != RasterBlend::SourceOver) {
    raster::fill_path(pixmap_, path, paint, rule, transform, mask);
    if (rec_) rec_->pending = true;
    return;
  }
  if (const auto* s = std::get_if<SolidShader>(&paint.shader)) {
    flush_raster_to_recording();
    rec_->recording.add_fill(path, SolidPaint{s->color}, rule, concat(rec_->base, transform));
    return;
  }
  // Gradients and patterns: a picture of the region, clipped by the path as a vector edge.
  auto mapped = path.transform(transform);
  if (!mapped) return;
  auto region = scratch_region(mapped->bounds());
  if (!region) return;
  auto scratch = Pixmap::create(region->w, region->h);
  if (!scratch) return;
  raster::fill_path(*scratch, path, paint, rule,
                    concat(Affine::translate(-float(region->x0), -float(region->y0)), transform), nullptr);
  flush_raster_to_recording();
  Recording inner{float(width()), float(height())};
  inner.add_image(*scratch, Affine::translate(float(region->x0), float(region->y0)), 1, true);
  rec_->recording.add_group(std::move(inner), rec_->base, 1, BlendMode::Normal,
                            RecordedClip{path, concat(rec_->base, transform), rule});
}

void Canvas::stroke_path(const Path& path, const Paint& paint, const Stroke& stroke, const Affine& transform,
                         const Mask* mask) {
  if (batching_ && !mask) {
    if (const auto* s = std::get_if<SolidShader>(&paint.shader)) {
      queue(raster::PathJob{path, s->color, paint.blend, paint.anti_alias, FillRule::NonZero, stroke, transform});
      return;
    }
  }
  flush_jobs();
  if (mask || !rec_ || paint.blend != RasterBlend::SourceOver) {
    raster::stroke_path(pixmap_, path, paint, stroke, transform, mask);
    if (rec_) rec_->pending = true;
    return;
  }
  if (const auto* s = std::get_if<SolidShader>(&paint.shader)) {
    std::optional<Path> p = path;
    if (stroke.dash) p = raster::dash_path(path, *stroke.dash, 1);
    if (!p) return;
    flush_raster_to_recording();
    rec_->recording.add_stroke(*p, s->color, {stroke.width, stroke.miter_limit, stroke.cap, stroke.join},
                               concat(rec_->base, transform));
    return;
  }
  auto mapped = path.transform(transform);
  if (!mapped) return;
  auto len_or = [](double a, double b) { return std::isnan(a) ? b : a; };
  const double l1 = std::hypot(transform.sx, transform.kx), l2 = std::hypot(transform.ky, transform.sy);
  const double m = std::max(double(stroke.width), 1.0) * std::max(double(stroke.miter_limit), 1.0) *
                   std::max({len_or(l1, l2), len_or(l2, l1), 1.0});
  const RectF b = mapped->bounds();
  const double gl = b.left - m, gt = b.top - m, gr = b.right + m, gb = b.bottom + m;
  constexpr double fmax = std::numeric_limits<float>::max();
  if (!std::isfinite(gl) || !std::isfinite(gt) || !std::isfinite(gr) || !std::isfinite(gb) || gr < gl || gb < gt ||
      gr - gl >= fmax || gb - gt >= fmax)
    return;
  auto region = scratch_region({float(gl), float(gt), float(gr), float(gb)});
  if (!region) return;
  auto scratch = Pixmap::create(region->w, region->h);
  if (!scratch) return;
  raster::stroke_path(*scratch, path, paint, stroke,
                      concat(Affine::translate(-float(region->x0), -float(region->y0)), transform), nullptr);
  flush_raster_to_recording();
  rec_->recording.add_image(*scratch,
                            concat(rec_->base, Affine::translate(float(region->x0), float(region->y0))), 1, true);
}

void Canvas::fill_rect(RectF rect, const Paint& paint, const Affine& transform, const Mask* mask) {
  flush_jobs();
  if (!rec_) {
    raster::fill_rect(pixmap_, rect, paint, transform, mask);
    return;
  }
  if (auto p = Path::rect(rect)) fill_path(*p, paint, FillRule::NonZero, transform, mask);
}

void Canvas::draw_pixmap(std::int32_t x, std::int32_t y, const Pixmap& src, const PixmapPaint& paint,
                         const Affine& transform, const Mask* mask) {
  flush_jobs();
  const auto mode = blend_mode_from_raster(paint.blend);
  if (mask || !rec_ || !mode) {
    raster::draw_pixmap(pixmap_, x, y, src, paint, transform, mask);
    if (rec_) rec_->pending = true;
    return;
  }
  const Affine t = concat(transform, Affine::translate(float(x), float(y)));
  flush_raster_to_recording();
  const Affine full = concat(rec_->base, t);
  const bool smooth = paint.quality != FilterQuality::Nearest;
  if (*mode == BlendMode::Normal) {
    rec_->recording.add_image(src, full, paint.opacity, smooth);
    return;
  }
  Recording inner{float(width()), float(height())};
  inner.add_image(src, full, paint.opacity, smooth);
  rec_->recording.add_group(std::move(inner), Affine::identity(), 1, *mode, std::nullopt);
}

void Canvas::draw_canvas(Canvas other, const Affine& transform, float opacity, BlendMode blend,
                         std::optional<RecordedClip> clip) {
  flush_jobs();
  other.flush_jobs();
  if (!rec_ || !other.rec_) {
    raster::draw_pixmap(pixmap_, 0, 0, other.pixmap_, {opacity, raster_blend(blend), FilterQuality::Bilinear},
                        transform, nullptr);
    if (rec_) rec_->pending = true;
    return;
  }
  auto other_rec = std::move(other).into_recording();
  flush_raster_to_recording();
  if (clip) clip->transform = concat(rec_->base, clip->transform);
  rec_->recording.add_group(std::move(*other_rec), concat(rec_->base, transform), opacity, blend, std::move(clip));
}

void Canvas::record_glyphs(GlyphRun run) {
  flush_raster_to_recording();
  if (!rec_) return;
  run.transform = concat(rec_->base, run.transform);
  rec_->recording.add_glyphs(std::move(run));
}

void Canvas::record_fill(const Path& path, RecordedPaint paint, FillRule rule) {
  flush_raster_to_recording();
  if (!rec_) return;
  rec_->recording.add_fill(path, std::move(paint), rule, rec_->base);
}

void Canvas::push_group(float opacity, BlendMode blend, std::optional<RecordedClip> clip) {
  flush_raster_to_recording();
  if (rec_) rec_->recording.push_group(opacity, blend, std::move(clip));
}

void Canvas::pop_group() {
  flush_raster_to_recording();
  if (rec_) rec_->recording.pop_group();
}

void Canvas::flush_raster_to_recording() {
  if (!rec_ || !rec_->pending) return;
  rec_->pending = false;
  const auto data = pixmap_.data();
  const std::uint32_t w = width(), h = height();
  std::uint32_t x0 = w, x1 = 0, y0 = h, y1 = 0;
  bool any = false;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = data.data() + std::size_t(y) * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      if (row[x * 4 + 3] == 0) continue;
      any = true;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
  if (!any) return;
  const std::uint32_t bw = x1 - x0 + 1, bh = y1 - y0 + 1;
  if (auto box = pixmap_.copy_rect(x0, y0, bw, bh)) {
    rec_->recording.add_image(*box, Affine::translate(float(x0), float(y0)), 1, true);
  }
  for (std::uint32_t y = y0; y <= y1; ++y) {
    std::fill_n(data.data() + (std::size_t(y) * w + x0) * 4, std::size_t(bw) * 4, std::uint8_t{0});
  }
}

std::optional<Recording> Canvas::into_recording() && {
  if (!rec_) return std::nullopt;
  flush_raster_to_recording();
  return std::move(rec_->recording);
}

}  // namespace tolvane::render
