#include "engine/cmd/share/seam_wrap.hpp"

#include <cmath>

#include "map/antimeridian/split.hpp"

namespace tolvane::engine::cmd::share {
namespace {

// A feature whose outline starts within ±180° and runs on past the seam, less
// than a whole turn wide, with every latitude a latitude.
bool runs_past_seam(const data::Feature& f) {
  if (!f.geometry) return false;
  auto b = data::geometry::bbox(*f.geometry);
  if (!(b.min_x <= b.max_x && b.min_y <= b.max_y)) return false;
  if (b.min_y < -90 || b.max_y > 90 || b.min_x < -540 || b.max_x > 540) return false;
  if (!(b.min_x < -180 || b.max_x > 180)) return false;
  return b.min_x <= 180 && b.max_x >= -180 && b.max_x - b.min_x <= 360;
}

// The splitter keeps each part a hair inside the seam; on export they meet on it.
void onto_seam(double& x) {
  if (std::fabs(std::fabs(x) - 180) < 1e-8) x = std::copysign(180.0, x);
}

void onto_seam(data::Geometry& g) {
  std::visit(
      [](auto& v) {
        using G = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<G, data::Point>) {
          onto_seam(v.x);
        } else if constexpr (std::is_same_v<G, data::MultiPoint>) {
          for (auto& p : v.points) onto_seam(p.x);
        } else if constexpr (std::is_same_v<G, data::MultiLineString>) {
          for (auto& l : v.lines)
            for (auto& p : l) onto_seam(p.x);
        } else {
          for (auto& poly : v.polygons)
            for (auto& r : poly)
              for (auto& p : r) onto_seam(p.x);
        }
      },
      g);
}

}  // namespace

bool crosses_seam(const data::Dataset& d) {
  for (const auto& f : d.features())
    if (runs_past_seam(f)) return true;
  return false;
}

uint64_t wrap_at_seam(data::Dataset& d) {
  if (!crosses_seam(d)) return 0;
  uint64_t cut = 0;
  for (auto& f : d.features_mut()) {
    if (!runs_past_seam(f)) continue;
    data::Geometry g = ::tolvane::map::antimeridian::split_geometry(*f.geometry, 0, [](double) { return 0.0; });
    onto_seam(g);
    f.geometry = std::move(g);
    ++cut;
  }
  return cut;
}

}  // namespace tolvane::engine::cmd::share
