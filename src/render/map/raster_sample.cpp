#include "render/map/raster_sample.hpp"

#include <cmath>

#include "data/raster/raster_data.hpp"
#include "map/projection/map_projection.hpp"
#include "render/map/screen_to_map.hpp"

namespace tolvane::render {

namespace {
constexpr double kR = 6378137.0;
}

unsigned raster_epsg_code(const data::raster::RasterData& raster) {
  switch (raster.crs.kind) {
    case data::Crs::Kind::Wgs84: return 4326;
    case data::Crs::Kind::WebMercator: return 3857;
    case data::Crs::Kind::Epsg: return raster.crs.code;
    case data::Crs::Kind::Custom: return 0;
  }
  return 0;
}

std::optional<unsigned> epsg_of_view_id(std::string_view id) {
  if (id.size() < 5 || !id.starts_with("EPSG:")) return std::nullopt;
  std::string_view d = id.substr(5);
  if (!d.empty() && d.front() == '+') d.remove_prefix(1);
  if (d.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : d) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return v;
}

std::optional<std::pair<double, double>> sample_to_cell(const data::raster::RasterData& raster,
                                                        const RenderView& view, const RasterViewProjection& ctx,
                                                        double f, double x, double y) {
  const double L = view.pixel_ratio / f;
  auto [mx, my] = screen_to_map(view, x / L, y / L);
  double rx = 0, ry = 0;
  bool in_raster_units = false;
  double lon = 0, lat = 0;
  if (ctx.projection) {
    auto code = epsg_of_view_id(ctx.id);
    if (code && *code == raster_epsg_code(raster)) {
      rx = mx, ry = my;
      in_raster_units = true;
    } else {
      auto ll = ctx.projection->inverse(mx, my);
      if (!ll) return std::nullopt;
      lon = ll->first, lat = ll->second;
    }
  } else if (raster.projection.kind() == data::crs::Projection::Kind::WebMercator) {
    rx = mx, ry = my;
    in_raster_units = true;
  } else {
    lon = mx / kR * 57.29577951308232;
    lat = (2 * std::atan(std::exp(my / kR)) - 1.5707963267948966) * 57.29577951308232;
  }
  if (!in_raster_units) {
    auto p = raster.projection.forward(lon, lat);
    if (!p) return std::nullopt;
    rx = p->first, ry = p->second;
  }
  const double col = (rx - raster.origin_x) / raster.cell_width;
  const double row = (ry - raster.origin_y) / raster.cell_height;
  if (!std::isfinite(col) || !std::isfinite(row)) return std::nullopt;
  return std::pair{col, row};
}

}  // namespace tolvane::render
