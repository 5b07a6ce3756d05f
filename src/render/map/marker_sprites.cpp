#include "render/map/marker_sprites.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "geom/saturate.hpp"
#include "render/map/markers.hpp"
#include "render/map/paint_util.hpp"
#include "render/map/pixels.hpp"

namespace tolvane::render {

size_t SpriteKeyHash::operator()(const SpriteKey& k) const {
  size_t h = std::hash<std::string>{}(k.ch) ^ (std::hash<std::string>{}(k.font) << 1);
  auto mix = [&h](uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(k.kind);
  mix(k.fill);
  mix(k.stroke);
  mix(k.stroke_width_bits);
  mix(k.size_bits);
  mix(uint64_t(k.qx) << 8 | k.qy);
  return h;
}

namespace {

// Only the pixels a marker covers are kept, so copying skips its empty border.
Sprite crop(const Pixmap& pm) {
  uint32_t w = pm.width(), h = pm.height();
  auto px = pm.data();
  uint32_t x0 = w, y0 = h, x1 = 0, y1 = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if (px[(size_t(y) * w + x) * 4 + 3] != 0) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
  Sprite s;
  if (x0 > x1) return s;  // nothing visible
  s.width = x1 - x0 + 1;
  s.height = y1 - y0 + 1;
  s.ox = x0;
  s.oy = y0;
  s.pixels.resize(size_t(s.width) * s.height * 4);
  for (uint32_t y = 0; y < s.height; ++y)
    std::copy_n(px.data() + (size_t(y0 + y) * w + x0) * 4, size_t(s.width) * 4, s.pixels.data() + size_t(y) * s.width * 4);
  return s;
}

}  // namespace

void draw_marker_cached(const DrawContext& ctx, Canvas& canvas, double x, double y, const map::Symbol& symbol) {
  PointF p = project_point(ctx, x, y);
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  double fx = std::floor(static_cast<double>(p.x)), fy = std::floor(static_cast<double>(p.y));
  int64_t ix = geom::saturate_cast<int64_t>(fx), iy = geom::saturate_cast<int64_t>(fy);
  int qx = static_cast<int>(std::round((p.x - fx) * 4)), qy = static_cast<int>(std::round((p.y - fy) * 4));
  if (qx == 4) {
    ++ix;
    qx = 0;
  }
  if (qy == 4) {
    ++iy;
    qy = 0;
  }
  float e = 0.6f;
  if (symbol.marker.kind == map::MarkerShape::Kind::Char)
    if (auto g = glyph_outline(symbol.marker.glyph.font, symbol.marker.glyph.ch)) e = g->extent;
  float reach = (std::max(symbol.stroke_width, 0.0f) + std::max(symbol.size, 1.0f) * e) * ctx.symbol_scale;
  int64_t P = geom::saturate_cast<int64_t>(std::ceil(reach)) + 3;
  if (ix < -P || iy < -P || ix > int64_t(canvas.width()) + P || iy > int64_t(canvas.height()) + P) return;
  if (canvas.has_recording() || !ctx.sprites) {
    draw_marker(canvas, p.x, p.y, symbol, 1, std::nullopt, ctx.symbol_scale);
    return;
  }
  SpriteKey key{static_cast<uint8_t>(symbol.marker.kind),
                symbol.marker.kind == map::MarkerShape::Kind::Char ? symbol.marker.glyph.ch : std::string{},
                symbol.marker.kind == map::MarkerShape::Kind::Char ? std::string(symbol.marker.glyph.font) : std::string{},
                pack(symbol.fill),
                pack(symbol.stroke),
                std::bit_cast<uint32_t>(symbol.stroke_width),
                std::bit_cast<uint32_t>(symbol.size),
                static_cast<uint8_t>(qx),
                static_cast<uint8_t>(qy)};
  auto& entries = ctx.sprites->entries;
  auto it = entries.find(key);
  if (it == entries.end()) {
    if (P > 24 || entries.size() > SpriteCache::kMaxEntries - 1) {
      draw_marker(canvas, p.x, p.y, symbol, 1, std::nullopt, ctx.symbol_scale);
      return;
    }
    uint32_t side = static_cast<uint32_t>(2 * P + 1);
    std::optional<Sprite> sprite;
    if (auto c = Canvas::create(side, side)) {
      draw_marker(*c, static_cast<float>(P) + qx / 4.0f, static_cast<float>(P) + qy / 4.0f, symbol, 1, std::nullopt,
                  ctx.symbol_scale);
      sprite = crop(c->pixmap());
    }
    it = entries.emplace(std::move(key), std::move(sprite)).first;
  }
  if (!it->second || it->second->width == 0) return;
  const Sprite& s = *it->second;
  composite_premultiplied_view(PixelTarget{canvas.pixmap().data(), canvas.width(), canvas.height()},
                               PremulView{s.pixels, s.width, s.height}, ix - P + s.ox, iy - P + s.oy);
  canvas.mark_raster_pending();
}

}  // namespace tolvane::render
