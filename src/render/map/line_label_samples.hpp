// Line labels in tilted views whose ground is raised: each placement sample
// of a label moves on the canvas when the ground under it is lifted by the
// terrain's height, or by one height above a globe's surface. Also the point
// mappings that carry canvas points placed in one view into another.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "render/map/line_labels.hpp"

namespace tolvane::map {
class MapProjection;
}

namespace tolvane::render {

// A view's canvas and camera: pitch 0 looks straight down.
struct SampleView {
  double width = 0, height = 0;
  double centre_x = 0, centre_y = 0;
  double scale = 1;  // map units per pixel
  double bearing = 0, pitch = 0;
};

using PointMapping = std::function<std::optional<PointF>(PointF)>;
// One layer of a label's chain: per-sample offsets, or a shared point mapping.
struct OffsetLayer {
  std::variant<std::vector<PointF>, std::shared_ptr<const PointMapping>> v;
};

// The ground heights of a terrain: metres at a Web Mercator point (none while
// the tile is missing), and the body's mean radius over the Earth's.
struct TerrainHeights {
  std::function<std::optional<double>(double x, double y)> elevation_at;
  double body_radius_ratio = 1;
};

namespace line_labels {

// One offset per sample distance; (0, 0) for a sample that cannot be moved.
std::vector<PointF> terrain_sample_offsets(std::span<const float> distances, const LabelLine& line,
                                           std::span<const OffsetLayer> chain, const SampleView& view,
                                           const TerrainHeights& terrain);
std::vector<PointF> globe_sample_offsets(std::span<const float> distances, const LabelLine& line,
                                         std::span<const OffsetLayer> chain, const SampleView& view, double height,
                                         const map::MapProjection* projection, std::string_view body);

}  // namespace line_labels

// The terrain drawing's projection of a canvas point of the flat view onto
// the pitched terrain view (with ground heights); none where it has no place.
using GroundProjection = std::function<std::optional<PointF>(PointF)>;

// Appends to `out` one list with the screen point of each line position of a
// candidate: its point on the label line moved through the chain, then
// projected; a position without a place gives a NaN pair.
void line_positions_in_view(std::span<const float> positions, const LabelLine& line,
                            std::span<const OffsetLayer> chain, const GroundProjection& project,
                            std::vector<std::vector<PointF>>& out);

struct ViewRemap {
  SampleView source, target;
  float min_y = 0;  // the target's far-limit line; points at or above it are dropped
};
// The canvas y of a view's far limit (0 for an untilted view).
float far_limit_y(const SampleView& view);
std::optional<PointF> remap_point_between_views(const ViewRemap& remap, PointF p);
PointF remap_point_between_views_clamped(const SampleView& source, const SampleView& target, PointF p);

}  // namespace tolvane::render
