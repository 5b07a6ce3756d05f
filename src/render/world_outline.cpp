#include "render/world_outline.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "data/formats/geojson/read.hpp"

namespace tolvane::render {
namespace detail {
extern const std::uint8_t kWorldOutline[];
extern const std::size_t kWorldOutlineSize;
}  // namespace detail

namespace {

constexpr double kRadius = 6378137.0;
constexpr double kMaxLat = 85.05112878;

std::atomic<Worldview> g_worldview{Worldview::Default};

template <class F>
data::Geometry map_points(const data::Geometry& g, F&& f) {
  return std::visit(
      [&](const auto& v) -> data::Geometry {
        using T = std::decay_t<decltype(v)>;
        T out = v;
        if constexpr (std::is_same_v<T, data::Point>) {
          out = f(v);
        } else if constexpr (std::is_same_v<T, data::MultiPoint>) {
          for (auto& p : out.points) p = f(p);
        } else if constexpr (std::is_same_v<T, data::MultiLineString>) {
          for (auto& l : out.lines)
            for (auto& p : l) p = f(p);
        } else {
          for (auto& poly : out.polygons)
            for (auto& ring : poly)
              for (auto& p : ring) p = f(p);
        }
        return out;
      },
      g);
}

std::vector<data::Geometry> build(Worldview view) {
  std::vector<data::Geometry> out;
  auto layer = data::geojson::read_text(world_outline_text(view), "world");
  // The built-in text always reads; were it ever broken the renderer would draw no outline
  // (the program installs no log sink for the warning).
  if (!layer) return out;
  for (const data::Feature& f : layer->dataset.features()) {
    if (f.geometry) out.push_back(geometry_to_mercator(*f.geometry));
  }
  return out;
}

}  // namespace

void set_world_outline_worldview(Worldview view) { g_worldview = view; }

std::string_view world_outline_text(Worldview) {
  // Only the default worldview's outline is carried; the China worldview uses it too.
  return {reinterpret_cast<const char*>(detail::kWorldOutline), detail::kWorldOutlineSize};
}

data::Geometry geometry_to_mercator(const data::Geometry& g) {
  return map_points(g, [](data::Point p) {
    const double lat = std::clamp(p.y, -kMaxLat, kMaxLat);
    return data::Point{p.x * std::numbers::pi / 180 * kRadius,
                       std::log(std::tan(std::numbers::pi / 4 + lat * std::numbers::pi / 180 / 2)) * kRadius};
  });
}

data::Geometry geometry_from_mercator(const data::Geometry& g) {
  return map_points(g, [](data::Point p) {
    return data::Point{p.x / kRadius * 180 / std::numbers::pi,
                       (2 * std::atan(std::exp(p.y / kRadius)) - std::numbers::pi / 2) * 180 / std::numbers::pi};
  });
}

const std::vector<data::Geometry>& load_world_outline() {
  static const std::vector<data::Geometry> outline = build(g_worldview.load());
  return outline;
}

const std::vector<data::Geometry>& world_outline_lon_lat() {
  static const std::vector<data::Geometry> outline = [] {
    std::vector<data::Geometry> out;
    for (const auto& g : load_world_outline()) out.push_back(geometry_from_mercator(g));
    return out;
  }();
  return outline;
}

}  // namespace tolvane::render
