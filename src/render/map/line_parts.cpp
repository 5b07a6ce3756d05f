#include "render/map/line_parts.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "map/map.hpp"
#include "render/map/path_building.hpp"
#include "render/map/screen_clip.hpp"
#include "render/map/symbol_drawing.hpp"

namespace tolvane::render {

namespace {

// Longer paths give their buffers back to the allocator.
constexpr std::size_t kKeptPathPoints = 16384;

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

float screen_length(const std::vector<PointF>& line) {
  float sum = -0.0f;
  for (std::size_t i = 1; i < line.size(); ++i)
    sum += std::sqrt((line[i].x - line[i - 1].x) * (line[i].x - line[i - 1].x) +
                     (line[i].y - line[i - 1].y) * (line[i].y - line[i - 1].y));
  return sum;
}

// The IEEE total order of 32-bit floats as signed integers (-0 below +0).
std::int32_t total_order_key(float f) {
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits < 0 ? std::int32_t(bits ^ std::numeric_limits<std::int32_t>::max()) : bits;
}

bool boxes_touch(const geom::Extent& view, const data::Line& part) {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const data::Point& p : part) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  return x1 >= x0 && y1 >= y0 && view.max_x >= x0 && view.max_y >= y0 && x1 >= view.min_x && y1 >= view.min_y;
}

}  // namespace

void layers_to_draw(std::unordered_set<std::uint32_t>& ids, const std::vector<map::Layer>& layers,
                    const map::Map& map, std::span<const double> scales) {
  for (const map::Layer& layer : layers) {
    if (!layer.visible) continue;
    bool drawn = false;
    for (double s : scales)
      if ((drawn = map.layer_drawn_at_scale(layer, s))) break;
    if (!drawn) continue;
    ids.insert(layer.id);
    if (!layer.mask) continue;
    for (const map::Layer& other : layers) {
      if (ascii_iequal(other.name, *layer.mask) && other.dataset.geometry_type == data::GeometryKind::Polygon) {
        ids.insert(other.id);
        break;
      }
    }
  }
}

void draw_line_parts(PathBuffers& slot, const DrawContext& ctx, Canvas& canvas, std::span<const data::Line> parts,
                     const map::Symbol& symbol, std::span<const map::LineStroke> strokes) {
  PathBuilder pb = slot.kept ? PathBuilder(std::move(*slot.kept)) : PathBuilder();
  slot.kept.reset();
  SubpathOffsets offsets;
  for (const data::Line& part : parts) add_coords_to_path(ctx, pb, part, false, offsets);
  auto path = pb.finish();
  if (!path) return;
  draw_line_strokes(ctx, canvas, *path, symbol, strokes, offsets, parts);
  if (path->points().size() <= kKeptPathPoints) slot.kept = std::move(*path);
}

std::vector<PointF> longer_screen_line(std::vector<PointF> kept, std::vector<PointF> candidate) {
  if (total_order_key(screen_length(candidate)) >= total_order_key(screen_length(kept))) return candidate;
  return kept;
}

std::optional<std::vector<PointF>> longest_visible_piece(std::span<const data::Line> parts, const DrawContext& ctx,
                                                         float width, float height) {
  const bool globe = ctx.view && ctx.view->globe;
  const geom::Extent& box = ctx.view_box;
  const bool box_ordered = box.max_x >= box.min_x && box.max_y >= box.min_y;
  std::optional<std::vector<PointF>> best;
  for (const data::Line& part : parts) {
    if (!globe && !(box_ordered && boxes_touch(box, part))) continue;
    for (std::vector<PointF>& piece : clip_line_to_screen(part, ctx, width, height))
      best = best ? longer_screen_line(std::move(*best), std::move(piece)) : std::move(piece);
  }
  return best;
}

}  // namespace tolvane::render
