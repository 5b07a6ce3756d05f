// Glyph quads of a text mesh: one quad a glyph, placed by the glyph's
// metrics and the mesh's scale, numbered after the quads already there.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

namespace tolvane::render {

struct GlyphQuad {
  float x = 0, y = 0, width = 0, height = 0;
  uint32_t id_a = 0, id_b = 0;
  uint64_t image = 0;  // the mesh's glyph atlas handle
  float size = 0;
  std::array<float, 4> colour{};
};

// What the text mesh being built supplies to each quad.
struct GlyphQuadMesh {
  std::vector<GlyphQuad> quads;
  uint64_t base = 0;  // index of the first quad
  float scale = 1;
  uint32_t id_a = 0, id_b = 0;
  uint64_t image = 0;
  float size = 0, factor = 1;
  std::array<float, 4> colour{};
};

// A glyph's box (w, h), offsets (ox, oy) and advance factor k.
struct GlyphBox {
  float w = 0, h = 0, ox = 0, oy = 0, k = 0;
};

enum class QuadError : uint8_t { Overflow };

// The quad's index, or an overflow past 4,294,967,294 (nothing added then).
std::expected<uint32_t, QuadError> push_glyph_quad(GlyphQuadMesh& mesh, const GlyphBox& glyph);

}  // namespace tolvane::render
