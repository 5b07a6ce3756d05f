// Turning geometry into device-pixel paths for the rasteriser. Non-finite
// coordinates split runs; points nearer than 0.35 px to the last kept point are
// thinned (the last point of a run is always kept); runs reaching outside the
// guard rectangle are clipped to it, so no far-away coordinate reaches the
// rasteriser. SubpathOffsets keeps, per sub-path, the distance along its source
// line at which it starts, so dashes keep their phase across clipping.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "data/geometry/geometry.hpp"
#include "render/path.hpp"
#include "render/map/view.hpp"

namespace tolvane::render {

// Sparse while every start is 0: then only `count` grows.
struct SubpathOffsets {
  std::vector<float> starts;
  uint64_t count = 0;

  void record(float start);
};

void add_coords_to_path(const DrawContext& ctx, PathBuilder& pb, std::span<const data::Point> coords,
                        bool closed, SubpathOffsets& offsets);

// Appends a run of device points as one sub-path, thinning as above.
void points_to_path(PathBuilder& pb, std::span<const std::pair<double, double>> run, bool closed);

// Every ring of every polygon as a closed sub-path; none when nothing was added.
std::optional<Path> polygon_path(const DrawContext& ctx, std::span<const data::Polygon> polygons);

// Appends the line offset by d to its left (y down: to the right of travel
// for negative d) as a new sub-path, mitred where the turn allows.
void offset_polyline(float d, std::span<const PointF> points, PathBuilder& pb);

}  // namespace tolvane::render
