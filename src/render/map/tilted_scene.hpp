// A turned or tilted view as a scene for a GPU renderer: the ground drawn as
// flat frame items band by band across the view's depth, extruded polygons
// as solid meshes (roofs, walls, shadows), small point layers as upright
// instances, the labels placed once for the whole view, the camera and the
// sky. A view the scene cannot express (pictures in the items, label icons,
// view effects, see tilted_scene_applies) is drawn in pixels instead.
#pragma once

#include <optional>
#include <span>

#include "render/map/scene_result.hpp"
#include "render/map/scene_terrain.hpp"
#include "render/map/view.hpp"

namespace tolvane::map {
struct Map;
}

namespace tolvane::render {

// At most this many solid vertices in one scene.
inline constexpr std::uint64_t kMaxSceneSolidVertices = 4'000'000;

bool tilted_scene_applies(const map::Map& map, const RenderView& view);

// None when the scene does not apply; it never fails otherwise. `snapshot`:
// the map is a private copy whose layers were readied for the view already.
std::optional<Scene> draw_tilted_scene(map::Map& map, const RenderView& view, bool detail, bool snapshot);

// The solids of extruded polygons around a centre (map units): the shadow
// mesh and the mesh of roofs and walls. A polygon that would bring both past
// the vertex limit, or whose triangles name a vertex it lacks, is left out.
struct SolidMeshes {
  SolidItem shadow;
  SolidItem solid;
};
void append_solids(SolidMeshes& meshes, std::span<const terrain::ExtrudedPolygon> polygons, double center_x,
                   double center_y);

}  // namespace tolvane::render
