#include "analysis/geo/buffer.hpp"

#include "analysis/buffer/buffer_geometry.hpp"

namespace tolvane::analysis::geo {

std::expected<GeomPtr, std::string> buffer_mercator(const data::Geometry& g, double metres, uint64_t vertex_budget) {
  auto b = buffer::buffer_geometry(g, metres, vertex_budget);
  if (!b) return std::unexpected(b.error());
  if (!b->geometry) return GeomPtr();
  // A multipolygon stays one, as the predicates expect.
  return to_mercator_geo(*b->geometry);
}

}  // namespace tolvane::analysis::geo
