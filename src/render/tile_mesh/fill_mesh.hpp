// Triangle meshes of filled tile shapes: the builder a path tessellator hands
// its vertices and triangles to, writing vertices in the mesh's units (y up)
// stamped with the shape's two colours.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

namespace tolvane::render::tile_mesh {

struct MeshVertex {
  float x = 0, y = 0;
  float nx = 0, ny = 0;
  uint32_t colour = 0, colour2 = 0;  // packed, alpha in the highest byte
  uint32_t extra[7] = {};            // used by the mesh's other vertex kinds
};
static_assert(sizeof(MeshVertex) == 52);

struct MeshBuffers {
  std::vector<MeshVertex> vertices;
  std::vector<uint32_t> indices;  // three per triangle
};

enum class MeshError : uint8_t { TooManyVertices };

// Tile units to mesh units: 40075016.68557849 / 2^zoom (zoom at most 30) over
// the layer's extent (0 counts as 1).
float tile_unit_scale(uint8_t zoom, uint32_t extent);

class FillMeshBuilder {
 public:
  // The scale and colours are read when each vertex is made.
  FillMeshBuilder(MeshBuffers& out, const float& scale, const uint32_t& colour, const uint32_t& colour2,
                  uint32_t id_offset = 0)
      : out_(out), scale_(scale), colour_(colour), colour2_(colour2), offset_(id_offset) {}

  void begin();
  std::expected<uint32_t, MeshError> add_vertex(float x, float y);
  void add_triangle(uint32_t a, uint32_t b, uint32_t c);
  void end() {}
  // Drops what was written since begin.
  void abort();

 private:
  MeshBuffers& out_;
  const float& scale_;
  const uint32_t& colour_;
  const uint32_t& colour2_;
  uint32_t offset_ = 0;
  uint32_t vertex_mark_ = 0, index_mark_ = 0;
};

}  // namespace tolvane::render::tile_mesh
