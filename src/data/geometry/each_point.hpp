// Visiting every point of a geometry in place: readers move coordinates from
// a file's system into longitude/latitude one point at a time.
#pragma once

#include <type_traits>
#include <variant>

#include "data/geometry/geometry.hpp"

namespace tolvane::data::geometry {

template <class F>
void each_point(Geometry& g, F&& f) {
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Point>) {
          f(v);
        } else if constexpr (std::is_same_v<T, MultiPoint>) {
          for (auto& p : v.points) f(p);
        } else if constexpr (std::is_same_v<T, MultiLineString>) {
          for (auto& l : v.lines)
            for (auto& p : l) f(p);
        } else {
          for (auto& poly : v.polygons)
            for (auto& r : poly)
              for (auto& p : r) f(p);
        }
      },
      g);
}

}  // namespace tolvane::data::geometry
