// The tile mesh cache's entries and the ones a drawing pass did not use,
// with the size each is estimated at, for trimming the cache to its budget.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "render/tile_mesh/fill_mesh.hpp"

namespace tolvane::render {

inline constexpr uint64_t kTileMeshCacheBytes = 536'870'912;  // 512 MiB

struct TileMeshEntry {
  std::string key;
  uint64_t stamp = 0;  // the drawing pass that last used it
  std::shared_ptr<const tile_mesh::MeshBuffers> mesh;
};

struct StaleMesh {
  uint64_t stamp = 0;
  std::string key;
  uint64_t bytes = 0;
};

// 52 bytes a vertex and 4 an index.
uint64_t estimated_mesh_bytes(const tile_mesh::MeshBuffers& mesh);

// The entries not stamped `current`, in the order given.
std::vector<StaleMesh> stale_tile_meshes(std::span<const TileMeshEntry> entries, uint64_t current);

}  // namespace tolvane::render
