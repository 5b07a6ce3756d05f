#include "render/map/marker_sprites.hpp"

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
    std::optional<Pixmap> sprite;
    if (auto c = Canvas::create(side, side)) {
      draw_marker(*c, static_cast<float>(P) + qx / 4.0f, static_cast<float>(P) + qy / 4.0f, symbol, 1, std::nullopt,
                  ctx.symbol_scale);
      sprite = std::move(*c).into_pixmap();
    }
    it = entries.emplace(std::move(key), std::move(sprite)).first;
  }
  if (!it->second) return;
  const Pixmap& s = *it->second;
  PremulView src{s.data(), s.width(), s.height()};
  composite_premultiplied_view(PixelTarget{canvas.pixmap().data(), canvas.width(), canvas.height()}, src, ix - P, iy - P);
  canvas.mark_raster_pending();
}

}  // namespace tolvane::render
