#include "render/raster_export/xyz_tiles.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "geom/geodesic.hpp"
#include "map/raster_part.hpp"
#include "render/canvas.hpp"
#include "render/map/raster_layer.hpp"
#include "render/png.hpp"
#include "tiles/pmtiles/writer.hpp"

namespace tolvane::render::raster_export {
namespace {

constexpr double kHalf = 20037508.342789244;
constexpr double kWorld = 40075016.68557849;
constexpr double kLatLimit = 85.0511287798066;

struct ZoomRange {
  uint8_t z = 0;
  uint32_t first_col = 0, last_col = 0, first_row = 0, last_row = 0;
};

int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// First and last tile index along one axis: an edge exactly on a tile
// boundary does not take in the tile beyond it.
std::pair<uint32_t, uint32_t> span(double lo, double hi, uint32_t n) {
  const int64_t top = static_cast<int64_t>(n) - 1;
  int64_t first = std::clamp<int64_t>(saturate(std::floor(lo * n)), 0, top);
  double below = std::nextafter(hi * n, -std::numeric_limits<double>::infinity());
  int64_t last = std::clamp<int64_t>(saturate(std::ceil(below)) - 1, first, top);
  return {static_cast<uint32_t>(first), static_cast<uint32_t>(last)};
}

bool any_visible(const Pixmap& p) {
  auto d = p.data();
  for (size_t i = 3; i < d.size(); i += 4)
    if (d[i] != 0) return true;
  return false;
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> export_xyz_tiles(const map::RasterLayer& layer, uint8_t min_zoom,
                                                                  uint8_t max_zoom, float opacity) {
  using Fail = std::unexpected<std::string>;
  if (!(min_zoom <= max_zoom && max_zoom <= 16)) return Fail("zoom range must satisfy 0 <= minZoom <= maxZoom <= 16");
  if (!layer.data) return Fail("the raster's pixels are not loaded");
  const auto& raster = *layer.data;
  if (!raster.georeferenced)
    return Fail(fmt::format("{} has no coordinates: georeference it first (raster.georeference)", raster.name));
  double turn = std::fmod(layer.style.rotation, 360.0);
  if (turn < 0) turn += 360.0;
  if (layer.style.dra || !(turn == 0))
    return Fail("turn off dynamic range adjustment and raster rotation before exporting tiles");
  auto [west, south, east, north] = raster.bounds;
  if (!(std::isfinite(west) && std::isfinite(south) && std::isfinite(east) && std::isfinite(north)) || west > east ||
      south > north || west < -180 || east > 180 || south > kLatLimit || north < -kLatLimit)
    return Fail("the raster must have bounds within one Web Mercator world");
  south = std::max(south, -kLatLimit);
  north = std::min(north, kLatLimit);

  geom::Extent m = geom::lonlat_extent_to_mercator(geom::Extent{west, south, east, north});
  const double fx_west = (m.min_x + kHalf) / kWorld, fx_east = (m.max_x + kHalf) / kWorld;
  const double fy_north = (kHalf - m.max_y) / kWorld, fy_south = (kHalf - m.min_y) / kWorld;

  std::vector<ZoomRange> ranges;
  uint64_t count = 0;
  for (unsigned z = min_zoom; z <= max_zoom; ++z) {
    const uint32_t n = 1u << z;
    ZoomRange r;
    r.z = static_cast<uint8_t>(z);
    std::tie(r.first_col, r.last_col) = span(fx_west, fx_east, n);
    std::tie(r.first_row, r.last_row) = span(fy_north, fy_south, n);
    count += uint64_t(r.last_col - r.first_col + 1) * (r.last_row - r.first_row + 1);
    if (count > kMaxTiles) return Fail(fmt::format("raster export exceeds {} tiles; reduce the zoom range or raster extent", kMaxTiles));
    ranges.push_back(r);
  }

  const auto stats = layer.band_data_for_style();
  std::vector<tiles::pmtiles::TileInput> kept;
  uint64_t bytes = 0;
  for (const ZoomRange& r : ranges) {
    const double t = std::ldexp(kWorld, -static_cast<int>(r.z));
    for (uint32_t row = r.first_row; row <= r.last_row; ++row)
      for (uint32_t col = r.first_col; col <= r.last_col; ++col) {
        auto canvas = Canvas::create(256, 256);
        if (!canvas) return Fail(canvas.error().message);
        RenderView view{256, 256, 1, (col + 0.5) * t - kHalf, kHalf - (row + 0.5) * t, t / 256, 0, 0, 0};
        RasterDrawOptions options;
        options.opacity = opacity;
        options.export_frame = true;
        if (auto ok = draw_raster_layer(*canvas, raster, layer.style, stats.get(), view,
                                        RasterViewProjection{nullptr, "EPSG:3857"}, options);
            !ok)
          return Fail(ok.error());
        if (!any_visible(canvas->pixmap())) continue;
        auto png = png::encode_pixmap(canvas->pixmap());
        if (!png) return Fail(fmt::format("couldn't encode a raster tile: {}", png.error().message));
        bytes += png->size();
        if (bytes > kMaxTileBytes)
          return Fail("raster export exceeds 64 MiB of tile data; reduce the zoom range or raster extent");
        kept.push_back({col, row, r.z, std::move(*png)});
      }
  }
  if (kept.empty()) return Fail("the raster has no visible pixels in the requested tiles");
  tiles::pmtiles::WriterOptions o;
  o.min_lon = west;
  o.min_lat = south;
  o.max_lon = east;
  o.max_lat = north;
  o.metadata = {{"name", raster.name}};
  o.tile_type = 2;  // PNG
  return tiles::pmtiles::write_archive(std::move(kept), o);
}

}  // namespace tolvane::render::raster_export
