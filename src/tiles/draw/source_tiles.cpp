#include "tiles/draw/source_tiles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tiles/cache/tile_cache.hpp"
#include "tiles/draw/failed_tiles.hpp"

namespace tolvane::tiles::draw {
namespace {

bool picture_kind(SourceKind k) { return k == SourceKind::Raster || k == SourceKind::RasterDem; }

TileKind content_kind(const TileSourceInfo& s) {
  return s.kind == SourceKind::Vector ? TileKind::VectorTile : TileKind::Picture;
}

std::string address_of(const TileSourceInfo& s, uint32_t x, uint32_t y, uint8_t z) {
  const auto& t = s.templates[(uint64_t(x) + uint64_t(y)) % s.templates.size()];
  return expand_template(t, x, y, z, s.options);
}

MapBox box_of(const geom::Extent& e) { return {e.min_x, e.min_y, e.max_x, e.max_y}; }

bool meets(const geom::Extent& a, const geom::Extent& b) {
  return a.min_x <= b.max_x && a.max_x >= b.min_x && a.min_y <= b.max_y && a.max_y >= b.min_y;
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

float round_away(float v) { return std::round(v); }

}  // namespace

uint8_t source_zoom(const TileSourceInfo& src, double m, double ratio, float style_zoom) {
  if (src.kind == SourceKind::Vector) {
    float f = std::floor(style_zoom);
    f = std::isfinite(f) ? std::clamp(f, 0.0f, 255.0f) : 0.0f;
    return std::min<uint8_t>(src.max_zoom, static_cast<uint8_t>(f));
  }
  double size = src.tile_size == 0 ? 1.0 : static_cast<double>(src.tile_size);
  double e = std::log2(kWorldWidth / (ratio * m * size));
  if (!std::isfinite(e)) return 0;
  return static_cast<uint8_t>(std::clamp(std::floor(e + 0.4), 0.0, static_cast<double>(src.max_zoom)));
}

std::vector<TileEntry> source_tiles(const TileSourceInfo& src, const geom::Extent& box,
                                    const std::optional<geom::Extent>& outer, double m, double ratio,
                                    float style_zoom, bool& incomplete) {
  if (src.kind == SourceKind::Other || src.templates.empty()) return {};
  uint8_t z = source_zoom(src, m, ratio, style_zoom);
  if (z < src.min_zoom || static_cast<float>(src.min_zoom) > style_zoom + 0.5f) return {};
  if (box.min_x <= box.max_x && box.max_x - box.min_x > kHalfWorld && box.min_y <= box.max_y) {
    z = std::min<uint8_t>(z, 30);
    for (;;) {
      auto r = tile_range(box, z);
      if (!r) break;
      double cols = static_cast<double>(r->last_column - r->first_column + 1);
      double rows = static_cast<double>(r->last_row - r->first_row + 1);
      if (cols * rows <= 400 || z <= src.min_zoom) break;
      --z;
    }
    z = std::max(z, src.min_zoom);
  }
  std::vector<TileCoord> cover;
  if (outer) cover = tile_cover(*outer, z);
  if (cover.empty()) cover = tile_cover(box, z);

  std::vector<TileEntry> substitutes, ready;
  const TileKind kind = content_kind(src);
  for (const TileCoord& t : cover) {
    std::string address = address_of(src, t.x, t.y, t.z);
    geom::Extent bounds = tile_box(t.column, t.y, t.z);
    if (meets(bounds, box)) {
      TileState st = TileCache::request(address, kind, {404, 410}, src.from_web);
      if (auto* r = std::get_if<TileReady>(&st)) {
        ready.push_back({r->payload, box_of(bounds), box_of(bounds), t.z});
      } else if (std::holds_alternative<TilePending>(st)) {
        incomplete = true;
        fallback_tiles(t, src, substitutes);
      } else if (auto* f = std::get_if<TileFailed>(&st)) {
        note_failed_tile(f->message);  // the cell stays empty, but not silently
      }
    } else if (auto data = TileCache::get_ready(address)) {
      ready.push_back({std::move(data), box_of(bounds), box_of(bounds), t.z});
    } else {
      fallback_tiles(t, src, substitutes);
    }
  }
  substitutes.insert(substitutes.end(), std::make_move_iterator(ready.begin()), std::make_move_iterator(ready.end()));
  return substitutes;
}

void fallback_tiles(const TileCoord& t, const TileSourceInfo& src, std::vector<TileEntry>& out) {
  if (src.templates.empty()) return;
  std::optional<TileEntry> ancestor;
  if (t.z > src.min_zoom) {
    int levels = std::min(t.z - src.min_zoom, 8);
    for (int i = 1; i <= levels; ++i) {
      uint32_t ax = t.x >> i, ay = t.y >> i;
      uint8_t az = static_cast<uint8_t>(t.z - i);
      if (auto data = TileCache::get_ready(address_of(src, ax, ay, az))) {
        MapBox b = box_of(tile_box(floor_div(t.column, int64_t(1) << i), ay, az));
        ancestor = TileEntry{std::move(data), b, b, az};
        break;
      }
    }
  }
  if (picture_kind(src.kind) && t.z < src.max_zoom && t.z < 30) {
    const uint8_t cz = static_cast<uint8_t>(t.z + 1);
    for (uint32_t dy = 0; dy < 2; ++dy)
      for (uint32_t dx = 0; dx < 2; ++dx) {
        uint32_t cx = 2 * t.x + dx, cy = 2 * t.y + dy;
        MapBox b = box_of(tile_box(2 * t.column + dx, cy, cz));
        if (auto data = TileCache::get_ready(address_of(src, cx, cy, cz))) {
          out.push_back({std::move(data), b, b, cz});
        } else if (ancestor) {
          TileEntry e = *ancestor;
          e.cell_bounds = b;
          out.push_back(std::move(e));
        }
      }
    return;
  }
  if (ancestor) {
    ancestor->cell_bounds = box_of(tile_box(t.column, t.y, t.z));
    out.push_back(std::move(*ancestor));
  }
}

void blit_tile_picture(PixelTarget target, const TileEntry& e, const PaintView& v, float opacity) {
  if (!e.tile) return;
  const auto* pic = std::get_if<Picture>(e.tile.get());
  if (!pic || pic->width == 0 || pic->height == 0) return;
  const float m = static_cast<float>(v.metres_per_pixel);
  const float left = round_away(static_cast<float>(e.cell_bounds[0] - v.origin_x) / m);
  const float right = round_away(static_cast<float>(e.cell_bounds[2] - v.origin_x) / m);
  const float top = round_away(static_cast<float>(v.origin_y - e.cell_bounds[3]) / m);
  const float bottom = round_away(static_cast<float>(v.origin_y - e.cell_bounds[1]) / m);
  constexpr float kMax = std::numeric_limits<float>::max();
  if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) || !std::isfinite(bottom)) return;
  if (left > right || top > bottom || !(right - left < kMax) || !(bottom - top < kMax)) return;
  const float s = static_cast<float>(tile_span(e.data_zoom) / v.metres_per_pixel) / static_cast<float>(pic->width);
  if (!(s > 0) || !std::isfinite(s)) return;
  const double dx = (e.data_bounds[0] - v.origin_x) / v.metres_per_pixel;
  const double dy = (v.origin_y - e.data_bounds[3]) / v.metres_per_pixel;
  const float op = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);

  // The cell clipped to the target.
  const int64_t x0 = std::max<int64_t>(0, static_cast<int64_t>(left));
  const int64_t x1 = std::min<int64_t>(target.width, static_cast<int64_t>(right));
  const int64_t y0 = std::max<int64_t>(0, static_cast<int64_t>(top));
  const int64_t y1 = std::min<int64_t>(target.height, static_cast<int64_t>(bottom));
  if (x0 >= x1 || y0 >= y1) return;
  const size_t stride = size_t(target.width) * 4;
  const uint8_t* src = pic->pixels.data();
  const size_t src_size = pic->pixels.size();

  if (std::fabs(s - 1.0f) >= 0.01f) {
    // Scaled: bilinear samples of the picture, its edge pixels repeated.
    const double inv = 1.0 / s;
    for (int64_t y = y0; y < y1; ++y) {
      double sy = (static_cast<double>(y) + 0.5 - dy) * inv - 0.5;
      sy = std::clamp(sy, 0.0, static_cast<double>(pic->height - 1));
      uint32_t ry0 = static_cast<uint32_t>(sy), ry1 = std::min(ry0 + 1, pic->height - 1);
      double fy = sy - ry0;
      uint8_t* row = target.rgba.data() + size_t(y) * stride;
      for (int64_t x = x0; x < x1; ++x) {
        double sx = (static_cast<double>(x) + 0.5 - dx) * inv - 0.5;
        sx = std::clamp(sx, 0.0, static_cast<double>(pic->width - 1));
        uint32_t rx0 = static_cast<uint32_t>(sx), rx1 = std::min(rx0 + 1, pic->width - 1);
        double fx = sx - rx0;
        const size_t i00 = (size_t(ry0) * pic->width + rx0) * 4, i01 = (size_t(ry0) * pic->width + rx1) * 4;
        const size_t i10 = (size_t(ry1) * pic->width + rx0) * 4, i11 = (size_t(ry1) * pic->width + rx1) * 4;
        if (i11 + 3 >= src_size || i01 + 3 >= src_size || i10 + 3 >= src_size) continue;
        double c[4];
        for (int k = 0; k < 4; ++k) {
          double top_v = src[i00 + k] * (1 - fx) + src[i01 + k] * fx;
          double bot_v = src[i10 + k] * (1 - fx) + src[i11 + k] * fx;
          c[k] = (top_v * (1 - fy) + bot_v * fy) * op;
        }
        if (c[3] <= 0) continue;
        uint8_t* d = row + size_t(x) * 4;
        double keep = 1.0 - c[3] / 255.0;
        for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>(std::clamp(std::lround(c[k] + d[k] * keep), 0L, 255L));
      }
    }
    return;
  }

  // At its own scale: a direct copy with integer blending.
  const uint32_t a = static_cast<uint32_t>(std::lround(op * 255.0f));
  std::vector<uint32_t> columns(static_cast<size_t>(x1 - x0));
  for (int64_t x = x0; x < x1; ++x) {
    double sx = std::floor((static_cast<double>(x) + 0.5 - dx) / s);
    columns[size_t(x - x0)] = static_cast<uint32_t>(std::clamp(sx, 0.0, static_cast<double>(pic->width - 1)));
  }
  for (int64_t y = y0; y < y1; ++y) {
    double syf = std::floor((static_cast<double>(y) + 0.5 - dy) / s);
    uint32_t sy = static_cast<uint32_t>(std::clamp(syf, 0.0, static_cast<double>(pic->height - 1)));
    uint8_t* row = target.rgba.data() + size_t(y) * stride;
    for (int64_t x = x0; x < x1; ++x) {
      size_t si = (size_t(sy) * pic->width + columns[size_t(x - x0)]) * 4;
      if (si + 3 >= src_size) continue;
      uint32_t alpha = src[si + 3] * a / 255;
      if (alpha == 0) continue;
      uint8_t* d = row + size_t(x) * 4;
      uint32_t c[3] = {src[si] * a / 255, src[si + 1] * a / 255, src[si + 2] * a / 255};
      if (alpha == 255) {
        d[0] = static_cast<uint8_t>(c[0]);
        d[1] = static_cast<uint8_t>(c[1]);
        d[2] = static_cast<uint8_t>(c[2]);
        d[3] = 255;
        continue;
      }
      for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(std::min<uint32_t>(255, c[k] + d[k] * (255 - alpha) / 255));
      d[3] = static_cast<uint8_t>(std::min<uint32_t>(255, alpha + d[3] * (255 - alpha) / 255));
    }
  }
}

}  // namespace tolvane::tiles::draw
