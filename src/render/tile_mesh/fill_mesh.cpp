#include "render/tile_mesh/fill_mesh.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::render::tile_mesh {

float tile_unit_scale(uint8_t zoom, uint32_t extent) {
  const double span = 40075016.68557849 / std::ldexp(1.0, std::min<int>(zoom, 30));
  return float(span / double(extent == 0 ? 1 : extent));
}

void FillMeshBuilder::begin() {
  vertex_mark_ = uint32_t(out_.vertices.size());
  index_mark_ = uint32_t(out_.indices.size());
}

std::expected<uint32_t, MeshError> FillMeshBuilder::add_vertex(float x, float y) {
  const uint64_t id = uint64_t(out_.vertices.size()) + offset_;
  if (id > 4294967294u) return std::unexpected(MeshError::TooManyVertices);
  MeshVertex v;
  v.x = x * scale_;
  v.y = -y * scale_;
  v.colour = colour_;
  v.colour2 = colour2_;
  out_.vertices.push_back(v);
  return uint32_t(id);
}

void FillMeshBuilder::add_triangle(uint32_t a, uint32_t b, uint32_t c) {
  out_.indices.insert(out_.indices.end(), {a, b, c});
}

void FillMeshBuilder::abort() {
  if (out_.vertices.size() > vertex_mark_) out_.vertices.resize(vertex_mark_);
  if (out_.indices.size() > index_mark_) out_.indices.resize(index_mark_);
}

}  // namespace tolvane::render::tile_mesh
