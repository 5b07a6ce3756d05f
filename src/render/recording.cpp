#include "render/recording.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "render/pdf/pixels.hpp"
#include "render/zlib_codec.hpp"

namespace tolvane::render {
namespace {

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t path_estimate(const Path& p, std::uint64_t extra) { return 12 * p.points().size() + extra; }

float clean_opacity(float o) { return std::isfinite(o) ? std::clamp(o, 0.0f, 1.0f) : 1.0f; }

bool finite_all(std::initializer_list<float> v) {
  return std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); });
}

}  // namespace

Recording::Recording(float width, float height)
    : width_(std::isfinite(width) && width > 0 ? width : 1), height_(std::isfinite(height) && height > 0 ? height : 1) {}

void Recording::push_item(RecordedItem item) {
  if (open_.empty()) {
    root_.push_back(std::move(item));
  } else {
    open_.back().children.push_back(std::move(item));
  }
}

bool Recording::accept(std::uint64_t items_to_add) {
  const bool ok = items_to_add == 1 ? item_count_ < kMaxRecordedItems
                                    : sat_add(item_count_, items_to_add) <= kMaxRecordedItems;
  if (!ok || bytes_ > kMaxRecordedBytes) {
    overflowed_ = true;
    return false;
  }
  item_count_ = sat_add(item_count_, items_to_add);
  return true;
}

void Recording::add_fill(const Path& path, RecordedPaint paint, FillRule rule, const Affine& transform) {
  if (!transform.is_finite()) return;
  std::uint64_t extra = 16;
  if (const auto* g = std::get_if<LinearGradientPaint>(&paint)) {
    if (g->stops.empty() || !finite_all({g->x1, g->y1, g->x2, g->y2}) || !g->transform.is_finite()) return;
    extra = 416;
  } else if (const auto* g = std::get_if<RadialGradientPaint>(&paint)) {
    if (g->stops.empty() || !finite_all({g->fx, g->fy, g->cx, g->cy, g->fr, g->r}) || !g->transform.is_finite())
      return;
    extra = 416;
  }
  bytes_ = sat_add(bytes_, path_estimate(path, extra));
  if (!accept(1)) return;
  push_item({FillItem{path, std::move(paint), rule, transform}});
}

void Recording::add_stroke(const Path& path, const ColorF& color, const StrokeStyle& style, const Affine& transform) {
  if (!transform.is_finite() || !std::isfinite(style.width) || style.width < 0) return;
  bytes_ = sat_add(bytes_, path_estimate(path, 24));
  if (!accept(1)) return;
  push_item({StrokeItem{path, color, style, transform}});
}

void Recording::add_glyphs(GlyphRun run) {
  if (run.glyphs.empty() || !run.face || !(run.size > 0) || !std::isfinite(run.size) || !run.transform.is_finite())
    return;
  bytes_ = sat_add(bytes_, 8 * run.glyphs.size() + 60);
  bool new_face = false;
  for (const RecordedGlyph& g : run.glyphs) {
    const GlyphKey key{run.face.get(), g.glyph};
    if (glyphs_.contains(key)) continue;
    const auto outline = run.face->outline(g.glyph);
    const std::uint64_t est = outline ? 64 + 40 * outline->size() : 64;
    glyphs_.emplace(key, est);
    bytes_ = sat_add(bytes_, est);
    new_face = true;
  }
  if (new_face && std::find(faces_.begin(), faces_.end(), run.face) == faces_.end()) faces_.push_back(run.face);
  if (!accept(1)) return;
  push_item({std::move(run)});
}

void Recording::add_image(const Pixmap& pixels, const Affine& transform, float opacity, bool smooth) {
  if (!transform.is_finite() || !(opacity > 0)) return;
  const auto data = pixels.data();
  bool any_visible = false, any_translucent = false;
  for (std::size_t i = 3; i < data.size(); i += 4) {
    any_visible = any_visible || data[i] > 0;
    any_translucent = any_translucent || data[i] < 255;
  }
  if (!any_visible) return;
  zlib::StreamCompressor colour;
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> alpha;
  if (any_translucent) alpha.reserve(std::size_t(pixels.width()) * pixels.height());
  const std::size_t stride = std::size_t(pixels.width()) * 4;
  for (std::uint32_t y = 0; y < pixels.height(); ++y) {
    const auto line = data.subspan(y * stride, stride);
    row.clear();
    pdf::append_unpremultiplied_rgb(row, line);
    if (any_translucent)
      for (std::size_t i = 3; i < line.size(); i += 4) alpha.push_back(line[i]);
    colour.write(row);
  }
  auto colour_plane = colour.finish();
  if (!colour_plane) return;
  std::optional<std::vector<std::uint8_t>> alpha_plane;
  if (any_translucent) {
    auto a = zlib::compress(alpha);
    if (!a) return;
    alpha_plane = std::move(*a);
  }
  bytes_ = sat_add(bytes_, colour_plane->size() + (alpha_plane ? alpha_plane->size() : 0) + 300);
  if (!accept(1)) return;
  push_item({RecordedImage{pixels.width(), pixels.height(), std::move(*colour_plane), std::move(alpha_plane),
                           transform, std::min(opacity, 1.0f), smooth}});
}

void Recording::add_group(Recording other, const Affine& transform, float opacity, BlendMode blend,
                          std::optional<RecordedClip> clip) {
  overflowed_ = overflowed_ || other.overflowed_;
  if (!transform.is_finite() || other.item_count_ == 0) return;
  if (clip && !clip->transform.is_finite()) clip.reset();
  opacity = clean_opacity(opacity);

  std::uint64_t shared = 0;
  for (const auto& [key, est] : other.glyphs_) {
    if (glyphs_.contains(key)) shared = sat_add(shared, est);
  }
  const std::uint64_t net = other.bytes_ > shared ? other.bytes_ - shared : 0;
  const std::uint64_t estimate = sat_add(120 + (clip ? path_estimate(clip->path, 16) : 0), net);
  auto other_glyphs = std::move(other.glyphs_);
  auto other_faces = std::move(other.faces_);
  const std::uint64_t other_count = other.item_count_;
  FinishedRecording finished = std::move(other).finish();

  const std::uint64_t bytes_after = sat_add(bytes_, estimate);
  if (sat_add(item_count_, other_count) > kMaxRecordedItems || bytes_after > kMaxRecordedBytes) {
    overflowed_ = true;
    return;
  }
  for (auto& [key, est] : other_glyphs) glyphs_.emplace(key, est);
  for (auto& f : other_faces) {
    if (std::find(faces_.begin(), faces_.end(), f) == faces_.end()) faces_.push_back(std::move(f));
  }
  item_count_ = sat_add(item_count_, other_count);
  bytes_ = bytes_after;
  push_item({GroupItem{std::move(finished.items), std::move(clip), transform, opacity, blend}});
}

void Recording::push_group(float opacity, BlendMode blend, std::optional<RecordedClip> clip) {
  if (clip && !clip->transform.is_finite()) clip.reset();
  bytes_ = sat_add(bytes_, clip ? path_estimate(clip->path, 136) : 120);
  open_.push_back(GroupItem{{}, std::move(clip), Affine::identity(), clean_opacity(opacity), blend});
}

void Recording::pop_group() {
  if (open_.empty()) return;
  GroupItem g = std::move(open_.back());
  open_.pop_back();
  if (!g.children.empty()) push_item({std::move(g)});
}

FinishedRecording Recording::finish() && {
  while (!open_.empty()) pop_group();
  return {width_, height_, std::move(root_)};
}

}  // namespace tolvane::render
