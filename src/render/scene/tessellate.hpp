// Triangle meshes of filled polygons and stroked lines for a GPU scene:
// coordinates thinned at a third of a pixel, taken as f32 offsets from the
// item's centre, written as MeshVertex records under a vertex budget.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "data/geometry/geometry.hpp"

namespace tolvane::render {

// Ten f32: position from the centre, stroke normal (0, 0 for fills),
// premultiplied colour, stroke width in pixels (0 for fills), one reserved.
struct MeshVertex {
  float x = 0, y = 0;
  float nx = 0, ny = 0;
  float r = 0, g = 0, b = 0, a = 0;
  float width = 0;
  float reserved = 0;
};
static_assert(sizeof(MeshVertex) == 40);

struct MeshPiece {
  enum class State : std::uint8_t { Nothing, Mesh, Failed };
  State state = State::Nothing;
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;  // three per triangle
  bool over_budget = false;            // set on a failure when the budget ran out
};

using PremultipliedColour = std::array<float, 4>;

// Runs of the points thinned at 0.35 pixel; a non-finite point ends a run.
std::vector<std::vector<data::Point>> thin_runs(std::span<const data::Point> points, double units_per_pixel);

// Even-odd fill of each polygon's rings (runs of more than two points).
MeshPiece tessellate_fill(std::span<const data::Polygon> polygons, data::Point centre,
                          const PremultipliedColour& colour, double units_per_pixel, std::uint64_t budget);
// Round caps and joins; runs of fewer than `min_points` points are left out.
MeshPiece tessellate_stroke(std::span<const data::Line> lines, data::Point centre, const PremultipliedColour& colour,
                            float width, double units_per_pixel, bool closed, std::size_t min_points,
                            std::uint64_t budget);
// Every ring of every polygon stroked closed (runs of at least 3 points).
MeshPiece tessellate_ring_outlines(std::span<const data::Polygon> polygons, data::Point centre,
                                   const PremultipliedColour& colour, float width, double units_per_pixel,
                                   std::uint64_t budget);

}  // namespace tolvane::render
