// Tile layers on a map in another projection: drawn flat in Web Mercator
// into a picture of at most 2048 x 2048 pixels over the ground the view
// shows, then resampled into the view through the view's own screen-to-ground
// mapping, exactly per pixel where the mapping bends and bilinearly over 8 x 8
// blocks where it is nearly straight.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "map/projection/map_projection.hpp"
#include "map/tile_layer.hpp"
#include "render/map/screen_to_map.hpp"
#include "render/map/tile_layers.hpp"

namespace tolvane::render {
namespace {

constexpr double kL = 20037508.342789244;
constexpr double kR = 6378137.0;
constexpr double kMaxLat = 85.05112878;
constexpr double kDeg = std::numbers::pi / 180;

struct Merc {
  double x, y;
};

// Longitude moved by whole turns nearest the centre longitude, latitude
// clamped, then spherical Web Mercator.
Merc lon_lat_to_mercator_near(double lon, double lat, double centre_lon) {
  double k = std::round((centre_lon - lon) / 360.0);
  lon += k * 360.0;
  lat = std::clamp(lat, -kMaxLat, kMaxLat);
  return {lon * kDeg * kR, std::log(std::tan(std::numbers::pi / 4 + lat * kDeg / 2)) * kR};
}

std::optional<Merc> ground(const RenderView& v, const map::MapProjection* p, double px, double py, double centre_lon) {
  auto ll = screen_to_lon_lat(v, p, px, py);
  if (!ll || !std::isfinite(ll->first) || !std::isfinite(ll->second) || std::fabs(ll->second) > 90) return std::nullopt;
  return lon_lat_to_mercator_near(ll->first, ll->second, centre_lon);
}

bool pole_on_screen(const RenderView& v, const map::MapProjection* p, double lon, double lat) {
  if (!p) return false;
  auto xy = p->project_checked(lon, lat);
  if (!xy) return false;
  auto [sx, sy] = project_flat(v, xy->first, xy->second);
  return sx >= 0 && sx <= v.width && sy >= 0 && sy <= v.height;
}

}  // namespace

void draw_reprojected_tiles(Canvas& target, std::span<const map::TileLayer* const> layers, const RenderView& view,
                            const map::MapProjection* projection, TileDrawOutcome& out) {
  if (layers.empty()) return;
  const double ratio = std::max(view.pixel_ratio, 0.01);
  const double W = target.width(), H = target.height();

  double centre_lon = 0;
  if (auto c = screen_to_lon_lat(view, projection, W / 2, H / 2);
      c && std::isfinite(c->first) && std::isfinite(c->second) && std::fabs(c->second) <= 90)
    centre_lon = c->first;

  // The ground under a 25 x 25 grid of the view.
  std::optional<Merc> samples[25][25];
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  bool any = false;
  for (int j = 0; j < 25; ++j)
    for (int i = 0; i < 25; ++i) {
      samples[j][i] = ground(view, projection, i * W / 24, j * H / 24, centre_lon);
      if (!samples[j][i]) continue;
      any = true;
      min_x = std::min(min_x, samples[j][i]->x);
      max_x = std::max(max_x, samples[j][i]->x);
      min_y = std::min(min_y, samples[j][i]->y);
      max_y = std::max(max_y, samples[j][i]->y);
    }
  if (!any) return;
  double dx = 0, dy = 0;
  for (int j = 0; j < 25; ++j)
    for (int i = 0; i < 25; ++i) {
      if (!samples[j][i]) continue;
      if (i + 1 < 25 && samples[j][i + 1]) {
        dx = std::max(dx, std::fabs(samples[j][i + 1]->x - samples[j][i]->x));
        dy = std::max(dy, std::fabs(samples[j][i + 1]->y - samples[j][i]->y));
      }
      if (j + 1 < 25 && samples[j + 1][i]) {
        dx = std::max(dx, std::fabs(samples[j + 1][i]->x - samples[j][i]->x));
        dy = std::max(dy, std::fabs(samples[j + 1][i]->y - samples[j][i]->y));
      }
    }

  const bool north = pole_on_screen(view, projection, centre_lon, 90);
  const bool south = pole_on_screen(view, projection, centre_lon, -90);
  const bool north_far = north && pole_on_screen(view, projection, centre_lon + 180, 90);
  const bool south_far = south && pole_on_screen(view, projection, centre_lon + 180, -90);
  const double cx = centre_lon * kDeg * kR;
  double top = north ? kL : std::min(max_y + dy, kL);
  double bottom = south ? -kL : std::max(min_y - dy, -kL);
  double left, right;
  if (max_x - min_x > kL || north_far || south_far) {
    left = cx - kL;
    right = cx + kL;
  } else {
    left = std::max(min_x - dx, cx - kL);
    right = std::min(max_x + dx, cx + kL);
  }

  double r = 0;
  {
    auto a = ground(view, projection, W / 2, H / 2, centre_lon);
    auto b = ground(view, projection, W / 2 + 4, H / 2, centre_lon);
    if (a && b) r = std::hypot(b->x - a->x, b->y - a->y) / 4;
  }
  const bool reversed = !(right >= left) || !(top >= bottom);
  double c = r;
  if (!reversed) c = std::max({c, (right - left) / 2048, (top - bottom) / 2048});
  c = std::max(c, 0.01);
  uint32_t nx = 1, ny = 1;
  if (!reversed) {
    nx = static_cast<uint32_t>(std::clamp(std::ceil((right - left) / c), 1.0, 2048.0));
    ny = static_cast<uint32_t>(std::clamp(std::ceil((top - bottom) / c), 1.0, 2048.0));
  }
  double draw_ratio = r > 0 ? r * ratio / c : ratio;
  draw_ratio = std::clamp(draw_ratio, 0.05, 8.0);

  auto picture = Canvas::create(nx, ny);
  if (!picture) return;
  FlatTileContext ctx{left, top, c, static_cast<float>(draw_ratio)};
  std::optional<Pixmap> scratch;
  for (const map::TileLayer* t : layers) {
    TileLayerReport r = draw_tile_layer_into_pixmap(*picture, *t, ctx, scratch);
    r.labels.clear();  // placed in the intermediate picture, not in the view
    merge_tile_outcome(r, *t, out);
  }

  // Resampling into the view.
  const Pixmap& src = picture->pixmap();
  const double ny_read = std::max(1.0, std::min<double>(ny, std::floor((top + kL) / c)));
  auto source_of = [&](double px, double py) -> std::optional<std::pair<double, double>> {
    auto g = ground(view, projection, px, py, centre_lon);
    if (!g) return std::nullopt;
    return std::pair{(g->x - left) / c, (top - g->y) / c};
  };
  Pixmap& dst = target.pixmap();
  target.mark_raster_pending();
  const uint32_t w = dst.width(), h = dst.height();
  auto put = [&](uint32_t x, uint32_t y, double sx, double sy) {
    if (!(sx > -1 && sx < nx + 1 && sy > -1 && sy < ny_read + 1)) return;
    uint32_t ix = static_cast<uint32_t>(std::clamp(sx, 0.0, nx - 1.0));
    uint32_t iy = static_cast<uint32_t>(std::clamp(sy, 0.0, ny_read - 1));
    const uint8_t* s = src.data().data() + (size_t(iy) * nx + ix) * 4;
    if (s[3] == 0) return;
    uint8_t* d = dst.data().data() + (size_t(y) * w + x) * 4;
    for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>(std::min<uint32_t>(255, s[k] + d[k] * (255u - s[3]) / 255));
  };
  for (uint32_t by = 0; by < h; by += 8) {
    for (uint32_t bx = 0; bx < w; bx += 8) {
      // Block corners at the centres of pixels (bx, by) and (bx + 8, by + 8).
      auto c00 = source_of(bx + 0.5, by + 0.5), c10 = source_of(bx + 8.5, by + 0.5),
           c01 = source_of(bx + 0.5, by + 8.5), c11 = source_of(bx + 8.5, by + 8.5);
      bool linear = false;
      if (c00 && c10 && c01 && c11) {
        auto mid = source_of(bx + 4.5, by + 4.5);
        if (mid) {
          double ex = (c00->first + c10->first + c01->first + c11->first) / 4;
          double ey = (c00->second + c10->second + c01->second + c11->second) / 4;
          linear = std::fabs(mid->first - ex) <= 0.25 && std::fabs(mid->second - ey) <= 0.25;
        }
      }
      for (uint32_t y = by; y < std::min(by + 8, h); ++y)
        for (uint32_t x = bx; x < std::min(bx + 8, w); ++x) {
          if (linear) {
            double fx = (x - bx) / 8.0, fy = (y - by) / 8.0;
            double sx = (c00->first * (1 - fx) + c10->first * fx) * (1 - fy) + (c01->first * (1 - fx) + c11->first * fx) * fy;
            double sy = (c00->second * (1 - fx) + c10->second * fx) * (1 - fy) + (c01->second * (1 - fx) + c11->second * fx) * fy;
            put(x, y, sx, sy);
          } else if (auto s = source_of(x + 0.5, y + 0.5)) {
            put(x, y, s->first, s->second);
          }
        }
    }
  }
}

}  // namespace tolvane::render
