#include "render/map/fill_patterns.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <numbers>
#include <string>
#include <unordered_map>

#include "render/canvas.hpp"
#include "render/map/markers.hpp"
#include "render/map/paint_util.hpp"

namespace tolvane::render {

namespace {

constexpr size_t kMaxTiles = 1024;
constexpr uint64_t kMaxTileBytes = 64ull << 20;

// Per-thread tile cache, oldest first out. A tile that could not be made is
// remembered as none so it is not tried again.
struct TileCache {
  std::unordered_map<std::string, std::shared_ptr<const Pixmap>> tiles;
  std::deque<std::string> order;
  uint64_t bytes = 0;

  static uint64_t size_of(const std::shared_ptr<const Pixmap>& p) {
    return p ? uint64_t(p->width()) * p->height() * 4 : 0;
  }
  const std::shared_ptr<const Pixmap>* find(const std::string& key) const {
    auto it = tiles.find(key);
    return it == tiles.end() ? nullptr : &it->second;
  }
  void insert(const std::string& key, std::shared_ptr<const Pixmap> tile) {
    uint64_t add = size_of(tile);
    while (!order.empty() && (tiles.size() > kMaxTiles - 1 || bytes + add > kMaxTileBytes)) {
      auto it = tiles.find(order.front());
      if (it != tiles.end()) {
        bytes -= size_of(it->second);
        tiles.erase(it);
      }
      order.pop_front();
    }
    bytes += add;
    tiles.emplace(key, std::move(tile));
    order.push_back(key);
  }
};

thread_local TileCache t_tiles;

// Dots of a named font's character have a small cache of their own, emptied
// whole once it holds 64 tiles, so glyph tiles never crowd out the others.
constexpr size_t kMaxCharTiles = 64;
thread_local std::unordered_map<std::string, std::shared_ptr<const Pixmap>> t_char_tiles;

class KeyWriter {
 public:
  template <class T>
  KeyWriter& add(T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    s_.append(b, sizeof(T));
    return *this;
  }
  KeyWriter& text(std::string_view t) {
    add(static_cast<uint32_t>(t.size()));
    s_.append(t);
    return *this;
  }
  std::string take() { return std::move(s_); }

 private:
  std::string s_;
};

// x moved into [0, period); 0 when the period is not positive or x not finite.
double wrap(double x, double period) {
  if (!(period > 0) || !std::isfinite(x) || !std::isfinite(period)) return 0;
  double r = std::fmod(x, period);
  if (r < 0) r += period;
  return r >= period ? 0 : r;
}

std::shared_ptr<const Pixmap> make_hatch_tile(map::Rgba colour, double M, double h) {
  if (!(M <= 513) || !std::isfinite(M) || std::round(M) < 1) return nullptr;
  auto canvas = Canvas::create(4, static_cast<uint32_t>(std::round(M)));
  if (!canvas) return nullptr;
  double y0 = M / 2 - h, y1 = M / 2 + h;
  if (std::isfinite(y0) && std::isfinite(y1) && y1 > y0)
    canvas->fill_rect(RectF{-1, static_cast<float>(y0), 5, static_cast<float>(y1)}, solid_paint(colour), Affine{});
  return std::make_shared<const Pixmap>(std::move(*canvas).into_pixmap());
}

std::optional<PatternPaint> hatch_paint(const map::HatchFill& f, map::Rgba colour, float scale, float ax, float ay) {
  double E = double(f.spacing) * scale;
  // A period that is not a positive number would give the paint no inverse.
  if (!(E > 0) || !std::isfinite(E)) return std::nullopt;
  double D = std::min(512 / E, 1.0);
  double M = std::max(std::ceil(E * D), 1.0);
  double h = std::max(double(f.width) * scale * D, 0.0) / 2;
  std::string key = KeyWriter{}
                        .add(colour)
                        .add(std::bit_cast<uint32_t>(scale))
                        .add(thread_anti_alias())
                        .add(uint8_t{1})
                        .add(f.spacing)
                        .add(f.width)
                        .take();
  std::shared_ptr<const Pixmap> tile;
  if (auto hit = t_tiles.find(key)) {
    tile = *hit;
  } else {
    tile = make_hatch_tile(colour, M, h);
    t_tiles.insert(key, tile);
  }
  if (!tile) return std::nullopt;
  double theta = -double(f.angle) * std::numbers::pi / 180;
  double c = std::cos(theta), s = std::sin(theta);
  double Q = double(scale) * f.offset + (double(ay) * c - double(ax) * s);
  double K = wrap(Q, E);
  double rows = tile->height();
  Affine stretch = Affine::scale(1, static_cast<float>(E / rows));
  Affine shift = Affine::translate(0, static_cast<float>(K - E / 2));
  Affine turn{static_cast<float>(c), static_cast<float>(s), static_cast<float>(-s), static_cast<float>(c), 0, 0};
  return PatternPaint{std::move(tile), concat(turn, concat(shift, stretch))};
}

std::shared_ptr<const Pixmap> make_dots_tile(const map::DotsFill& f, map::Rgba colour, float scale, double cw,
                                             double ch, double X, double Y, double Z, double w, double h) {
  if (!(w <= 513 && h <= 513) || !std::isfinite(w) || !std::isfinite(h) || w < 1 || h < 1) return nullptr;
  auto canvas = Canvas::create(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  if (!canvas) return nullptr;
  map::Symbol sym;
  sym.marker = f.marker;
  sym.size = f.size;
  sym.fill = colour;
  sym.stroke = f.outline.value_or(map::Rgba{0, 0, 0, 0});
  sym.stroke_width = f.outline_width;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) {
      double x = (c + 0.5) * cw + (r == 1 ? double(f.displacement[0]) * scale : 0.0);
      double y = (r + 0.5) * ch + (c == 1 ? double(f.displacement[1]) * scale : 0.0);
      // Drawn at every whole-tile shift so dots crossing an edge wrap round.
      for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j)
          draw_marker(*canvas, static_cast<float>((i * X + x) * Z), static_cast<float>((j * Y + y) * Z), sym, 1,
                      std::nullopt, static_cast<float>(scale * Z));
    }
  return std::make_shared<const Pixmap>(std::move(*canvas).into_pixmap());
}

std::optional<PatternPaint> dots_paint(const map::DotsFill& f, map::Rgba colour, float scale, float ax, float ay) {
  double cw = double(f.spacing[0]) * scale, ch = double(f.spacing[1]) * scale;
  double X = 2 * cw, Y = 2 * ch;
  if (!(X > 0 && Y > 0) || !std::isfinite(X) || !std::isfinite(Y)) return std::nullopt;
  double Z = std::min(512 / std::max(X, std::isnan(Y) ? X : Y), 1.0);
  double w = std::max(std::ceil(Z * X), 1.0), h = std::max(std::ceil(Z * Y), 1.0);
  KeyWriter kw;
  kw.add(colour)
      .add(std::bit_cast<uint32_t>(scale))
      .add(thread_anti_alias())
      .add(uint8_t{2})
      .add(f.size)
      .add(f.outline_width)
      .add(f.outline.has_value())
      .add(f.outline.value_or(map::Rgba{0, 0, 0, 0}))
      .add(f.spacing)
      .add(f.displacement)
      .add(f.marker.kind);
  if (f.marker.kind == map::MarkerShape::Kind::Char) kw.text(f.marker.glyph.ch).text(f.marker.glyph.font);
  std::string key = kw.take();
  const bool glyph = f.marker.kind == map::MarkerShape::Kind::Char && !f.marker.glyph.font.empty();
  std::shared_ptr<const Pixmap> tile;
  if (auto hit = t_tiles.find(key)) {
    tile = *hit;
  } else if (auto it = glyph ? t_char_tiles.find(key) : t_char_tiles.end(); it != t_char_tiles.end()) {
    tile = it->second;
  } else {
    tile = make_dots_tile(f, colour, scale, cw, ch, X, Y, Z, w, h);
    if (glyph) {
      if (t_char_tiles.size() > kMaxCharTiles - 1) t_char_tiles.clear();
      t_char_tiles.emplace(key, tile);
    } else {
      t_tiles.insert(key, tile);
    }
  }
  if (!tile) return std::nullopt;
  double H = wrap(double(ax) + double(f.offset[0]) * scale, X);
  double G = wrap(double(ay) + double(f.offset[1]) * scale, Y);
  Affine t = concat(Affine::translate(static_cast<float>(H), static_cast<float>(G)),
                    Affine::scale(static_cast<float>(X / tile->width()), static_cast<float>(Y / tile->height())));
  return PatternPaint{std::move(tile), t};
}

uint8_t byte_of(double v) { return static_cast<uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

}  // namespace

Paint PatternPaint::paint() const {
  Paint p;
  p.shader = PatternShader{tile.get(), FilterQuality::Bilinear, 1.0f, transform};
  p.anti_alias = thread_anti_alias();
  return p;
}

std::optional<PatternPaint> pattern_paint(const map::FillPattern& pattern, map::Rgba colour, float scale,
                                          float anchor_x, float anchor_y) {
  if (const auto* h = std::get_if<map::HatchFill>(&pattern.v)) return hatch_paint(*h, colour, scale, anchor_x, anchor_y);
  if (const auto* d = std::get_if<map::DotsFill>(&pattern.v)) return dots_paint(*d, colour, scale, anchor_x, anchor_y);
  return std::nullopt;
}

map::Rgba gradient_mean_colour(map::Rgba start, map::Rgba end, const map::FillStops& stops, bool discrete) {
  auto e = map::FillStops::with_ends(start, end, stops, discrete);
  if (e.size() < 2) return {0, 0, 0, 0};
  double sum[3] = {0, 0, 0}, alpha = 0, width = 0;
  for (size_t i = 0; i + 1 < e.size(); ++i) {
    double w = std::max(0.0, double(e[i + 1].first) - e[i].first);
    const map::Rgba &a = e[i].second, &b = e[i + 1].second;
    double aa = a.a / 255.0, ab = b.a / 255.0;
    sum[0] += w * (a.r * aa + b.r * ab) / 2;
    sum[1] += w * (a.g * aa + b.g * ab) / 2;
    sum[2] += w * (a.b * aa + b.b * ab) / 2;
    alpha += w * (aa + ab) / 2;
    width += w;
  }
  if (!(alpha > 0) || !(width > 0)) return {0, 0, 0, 0};
  return {byte_of(sum[0] / alpha), byte_of(sum[1] / alpha), byte_of(sum[2] / alpha), byte_of(alpha / width * 255)};
}

map::Rgba representative_colour(std::span<const map::FillLayer> layers, map::Rgba fallback) {
  double rgb[3] = {0, 0, 0}, alpha = 0;
  auto blend = [&](map::Rgba c, double w) {
    if (!(w > 0)) return;
    w = std::min(w, 1.0);
    rgb[0] = rgb[0] * (1 - w) + c.r / 255.0 * w;
    rgb[1] = rgb[1] * (1 - w) + c.g / 255.0 * w;
    rgb[2] = rgb[2] * (1 - w) + c.b / 255.0 * w;
    alpha = alpha * (1 - w) + w;
  };
  for (const map::FillLayer& l : layers) {
    map::Rgba c = l.color.value_or(fallback);
    double a = c.a / 255.0;
    if (std::holds_alternative<map::SolidFill>(l.pattern.v)) {
      if (a > 0) blend(c, a);
    } else if (const auto* h = std::get_if<map::HatchFill>(&l.pattern.v)) {
      if (!(a > 0 && h->width > 0)) continue;
      double k = 1;
      if (h->spacing > 0) {
        double r = double(h->width) / h->spacing;
        if (std::isfinite(r)) k = std::min(1.0, std::max(0.0, r));
      }
      blend(c, a * k);
    } else if (const auto* d = std::get_if<map::DotsFill>(&l.pattern.v)) {
      bool outline = d->outline_width > 0 && d->outline && d->outline->a > 0;
      if (!(d->size > 0) || !(a > 0 || outline)) continue;
      bool square = d->marker.kind == map::MarkerShape::Kind::Square;
      double u = std::max(double(d->size), 1.0);
      double area = square ? u * u : u * u * 0.7853982;
      double cell = double(d->spacing[0]) * d->spacing[1];
      double k = cell > 0 ? std::min(1.0, area / cell) : 1.0;
      blend(c, a * k);
      if (d->outline_width > 0 && d->outline) {
        double g = cell > 0 ? d->outline_width * u * (square ? 4.0 : std::numbers::pi) / cell : 1.0;
        blend(*d->outline, d->outline->a / 255.0 * std::min(1.0, g));
      }
    } else {
      map::Rgba mean{0, 0, 0, 0};
      if (const auto* g = std::get_if<map::GradientFill>(&l.pattern.v))
        mean = gradient_mean_colour(c, g->color2, g->stops, g->discrete);
      else if (const auto* s = std::get_if<map::ShapeburstFill>(&l.pattern.v))
        mean = gradient_mean_colour(c, s->color2, s->stops, s->discrete);
      if (mean.a == 0) continue;
      blend(mean, mean.a / 255.0);
    }
  }
  if (!(alpha > 0)) return {0, 0, 0, 0};
  return {byte_of(rgb[0] / alpha * 255), byte_of(rgb[1] / alpha * 255), byte_of(rgb[2] / alpha * 255),
          byte_of(alpha * 255)};
}

size_t pattern_tiles_cached() { return t_tiles.tiles.size(); }
size_t character_tiles_cached() { return t_char_tiles.size(); }
void clear_pattern_tiles() {
  t_tiles = TileCache{};
  t_char_tiles.clear();
}

}  // namespace tolvane::render
