// The scene list of a frame for a GPU renderer: pixels drawn on the CPU,
// triangle meshes and point instances, each item's positions as f32 offsets
// from its centre in map units. Whatever cannot be meshed is reported, so the
// caller draws it on the canvas instead.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "data/geometry/geometry.hpp"
#include "geom/extent.hpp"
#include "map/symbology/symbol.hpp"
#include "render/pixmap.hpp"
#include "render/scene/tessellate.hpp"

namespace tolvane::map {
struct Layer;
}

namespace tolvane::render {

struct PointInstance {
  float x = 0, y = 0;
  float r = 0, g = 0, b = 0, a = 0;  // premultiplied
  float size = 0;                    // half size in pixels
  std::uint8_t shape = 0;            // circle, square, triangle, diamond, star
  std::uint8_t padding[3] = {};
};
static_assert(sizeof(PointInstance) == 32);

struct PixmapItem {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};
struct MeshItem {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  double cx = 0, cy = 0;
};
struct PointsItem {
  std::vector<PointInstance> instances;
  double cx = 0, cy = 0;
};

// Fourteen f32 of an extruded polygon's solid mesh in a tilted scene.
struct SolidVertex {
  float x = 0, y = 0;    // offset from the item's centre, map units
  float z = 0;           // height above the ground, 0 at the ground
  float nx = 0, ny = 0;  // wall normal; 0, 0 for roofs and shadows
  float r = 0, g = 0, b = 0, a = 0;  // premultiplied
  float top = 0;         // 1 at the top of a wall and on roofs
  float kind = 0;        // 0 roof, 1 wall, 2 shadow
  float lit = 0;
  float shadow_height = 0;  // the polygon's height on shadow vertices
  float reserved = 0;
};
static_assert(sizeof(SolidVertex) == 56);

struct SolidItem {
  std::vector<SolidVertex> vertices;
  std::vector<std::uint32_t> indices;  // three per triangle
  double cx = 0, cy = 0;
  std::uint8_t shadow = 0;  // 1 for the shadow mesh
};
using SceneItem = std::variant<PixmapItem, MeshItem, PointsItem, SolidItem>;

// Status bytes of the meshing entries.
inline constexpr std::uint8_t kMeshDone = 255;
inline constexpr std::uint8_t kMeshTooLarge = 2;
inline constexpr std::uint8_t kMeshOverflow = 1;  // u32 indices exhausted, or the budget ran out
inline constexpr std::uint8_t kMeshFailed = 0;

struct MeshResult {
  enum class Kind : std::uint8_t { Done, OverBudget, Unsupported, TooLarge };
  Kind kind = Kind::Done;
  std::uint64_t vertices = 0;
};

PremultipliedColour premultiplied(const map::Rgba& c);

// Before a vector item follows pixels drawn since the last flush: those
// pixels become a PixmapItem and the buffer starts again transparent. False
// (nothing changed) when no buffer of that width can exist.
bool flush_raster_item(Pixmap& pixels, std::vector<SceneItem>& scene, bool& raster_drawn);

// Appends a tessellation to a mesh, its indices raised by the mesh's vertex count.
std::uint8_t append_mesh(MeshItem& mesh, MeshPiece&& piece);

// Up to three instances: halo, outline ring, fill.
std::vector<PointInstance> point_instances(const data::Point& p, const data::Point& centre, const map::Symbol& style,
                                           float symbol_scale, std::optional<map::Rgba> halo);

// Vertices the round-joined stroke of a run may make, an upper bound.
std::uint64_t round_join_vertex_count(std::size_t points, bool closed);

std::uint8_t mesh_polygons(std::vector<SceneItem>& scene, std::span<const data::Polygon> polygons,
                           const geom::Extent& box, std::uint32_t fill, std::uint32_t outline, float width,
                           double units_per_pixel);
std::uint8_t mesh_lines(std::vector<SceneItem>& scene, std::span<const data::Line> lines, const geom::Extent& box,
                        std::uint32_t colour, float width, double units_per_pixel);
std::uint8_t mesh_selected_feature(std::vector<SceneItem>& scene, const data::Geometry& g, const map::Symbol& style,
                                   float symbol_scale, double units_per_pixel);

MeshResult mesh_vector_layer(std::vector<SceneItem>& scene, const map::Layer& layer,
                             std::span<const data::Geometry* const> geometries, std::span<const geom::Extent> boxes,
                             std::span<const std::uint8_t> mask, const std::function<bool(const geom::Extent&)>& in_view,
                             bool wireframe, float symbol_scale, double units_per_pixel, std::uint64_t budget);

}  // namespace tolvane::render
