#include "render/map/glyph_quads.hpp"

namespace tolvane::render {

std::expected<uint32_t, QuadError> push_glyph_quad(GlyphQuadMesh& mesh, const GlyphBox& g) {
  const uint64_t index = uint64_t(mesh.quads.size()) + mesh.base;
  if (index > 4294967294u) return std::unexpected(QuadError::Overflow);
  GlyphQuad q;
  q.x = (g.w * g.k + g.ox - g.w / 2) * mesh.scale;
  q.y = -(g.k * g.h + g.oy - g.h / 2) * mesh.scale;
  q.width = g.w;
  q.height = -g.h;
  q.id_a = mesh.id_a;
  q.id_b = mesh.id_b;
  q.image = mesh.image;
  q.size = mesh.size * mesh.factor;
  q.colour = mesh.colour;
  mesh.quads.push_back(q);
  return uint32_t(index);
}

}  // namespace tolvane::render
