#include "render/map/tile_meshes.hpp"

namespace tolvane::render {

uint64_t estimated_mesh_bytes(const tile_mesh::MeshBuffers& mesh) {
  return uint64_t(mesh.vertices.size()) * 52 + uint64_t(mesh.indices.size()) * 4;
}

std::vector<StaleMesh> stale_tile_meshes(std::span<const TileMeshEntry> entries, uint64_t current) {
  std::vector<StaleMesh> out;
  for (const auto& e : entries) {
    if (e.stamp == current) continue;
    out.push_back(StaleMesh{e.stamp, e.key, e.mesh ? estimated_mesh_bytes(*e.mesh) : 0});
  }
  return out;
}

}  // namespace tolvane::render
