#include "render/map/globe_backdrop.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/map/paint_util.hpp"
#include "render/path.hpp"

namespace tolvane::render {

namespace {

struct BackdropCache {
  std::optional<GlobeBackdropKey> key;
  std::optional<Pixmap> under, over;
  uint64_t paints = 0;
};

struct StarCache {
  std::optional<float> ratio;
  std::optional<Pixmap> tile;
};

thread_local BackdropCache backdrop_cache;
thread_local StarCache star_cache;

template <class T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

struct SplitMix64 {
  uint64_t state;
  double next() {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 40) * (1.0 / 16777216.0);
  }
};

Paint colour_paint(float r, float g, float b, float a) {
  Paint p;
  p.shader = SolidShader{ColorF{r, g, b, a}};
  p.anti_alias = thread_anti_alias();
  return p;
}

void fill_circle(Canvas& c, float x, float y, float r, const Paint& paint) {
  PathBuilder pb;
  pb.push_oval(RectF{x - r, y - r, x + r, y + r});
  if (auto path = pb.finish()) c.fill_path(*path, paint, FillRule::NonZero, Affine{});
}

// The sphere's outline on screen, an ellipse about (x, y): for each device
// pixel, its normalised radius (1 on the outline) and how much of the pixel
// lies inside. Done per pixel so that any size of globe costs the same.
template <class F>
void for_each_pixel(Canvas& c, double x, double y, double r, double rv, F&& f) {
  auto px = c.pixmap().data();
  const uint32_t w = c.width(), h = c.height();
  for (uint32_t j = 0; j < h; ++j) {
    double dy = (j + 0.5 - y) / rv;
    for (uint32_t i = 0; i < w; ++i) {
      double dx = (i + 0.5 - x) / r;
      double rho = std::sqrt(dx * dx + dy * dy);
      double inside = std::clamp((1 - rho) * std::min(r, rv) + 0.5, 0.0, 1.0);
      f(&px[(static_cast<size_t>(j) * w + i) * 4], rho, inside);
    }
  }
  c.mark_raster_pending();
}

// Straight colour (0..1) at coverage `a` over a premultiplied pixel.
void blend_over(uint8_t* p, float r, float g, float b, double a) {
  if (!(a > 0)) return;
  const float cs[3] = {r, g, b};
  for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(std::lround(cs[k] * 255 * a + p[k] * (1 - a)));
  p[3] = static_cast<uint8_t>(std::lround(255 * a + p[3] * (1 - a)));
}

void paint_under(Canvas& c, const GlobeBackdropKey& k) {
  bool dark = k.flags & GlobeBackdropKey::kDarkSpace;
  float w = static_cast<float>(c.width()), h = static_cast<float>(c.height());
  Paint space = dark ? colour_paint(0.016f, 0.024f, 0.07f, 1) : colour_paint(0.93f, 0.945f, 0.96f, 1);
  space.blend = RasterBlend::Source;
  c.fill_rect(RectF{0, 0, w, h}, space, Affine{});
  if (k.flags & GlobeBackdropKey::kStars) fill_star_field(k.pixel_ratio, c);
  double x = static_cast<double>(k.centre_x) * k.pixel_ratio, y = static_cast<double>(k.centre_y) * k.pixel_ratio;
  double r = static_cast<double>(k.radius) * k.pixel_ratio, rv = static_cast<double>(k.vertical_radius) * k.pixel_ratio;
  if (!(r > 0) || !(rv > 0) || !std::isfinite(r) || !std::isfinite(rv) || !std::isfinite(x) || !std::isfinite(y)) return;
  const ColorF sea = ColorF::from_packed(k.backdrop);
  // The atmosphere: a thin glow fading out past the limb, only on Earth.
  const ColorF air = dark ? ColorF{0.45f, 0.65f, 1.0f, 0.55f} : ColorF{0.55f, 0.72f, 0.95f, 0.6f};
  const bool earth = k.earth != 0;
  for_each_pixel(c, x, y, r, rv, [&](uint8_t* p, double rho, double inside) {
    if (earth && rho < 1.08) blend_over(p, air.r, air.g, air.b, air.a * std::min(1.0, (1.08 - rho) / 0.08));
    blend_over(p, sea.r, sea.g, sea.b, inside * sea.a);
  });
}

void paint_over(Canvas& c, const GlobeBackdropKey& k) {
  double x = static_cast<double>(k.centre_x) * k.pixel_ratio, y = static_cast<double>(k.centre_y) * k.pixel_ratio;
  double r = static_cast<double>(k.radius) * k.pixel_ratio;
  double q = k.vertical_radius / std::max<double>(k.radius, 1e-9);
  float a = static_cast<float>(q);
  if (!std::isfinite(a) || !(a > 0)) a = 1;
  if (!(r > 0) || !std::isfinite(r) || !std::isfinite(x) || !std::isfinite(y)) return;
  // Darker toward the limb, as a lit ball: clear in the middle, 4 % at 0.7 of
  // the radius, 28 % of a deep blue at the limb.
  for_each_pixel(c, x, y, r, r * a, [&](uint8_t* p, double rho, double inside) {
    if (!(inside > 0)) return;
    double shade = rho < 0.7 ? 0.04 * rho / 0.7 : 0.04 + 0.24 * std::min(1.0, (rho - 0.7) / 0.3);
    blend_over(p, 0, 0, 0.08f, shade * inside);
  });
}

// The cache entry for the key, painted when the key is new.
const BackdropCache* ensure(const GlobeBackdropKey& key) {
  BackdropCache& cache = backdrop_cache;
  if (cache.key && same_key(*cache.key, key)) return &cache;
  auto under = Canvas::create(key.width, key.height);
  auto over = Canvas::create(key.width, key.height);
  if (!under || !over) return nullptr;
  paint_under(*under, key);
  paint_over(*over, key);
  cache.key = key;
  cache.under = std::move(*under).into_pixmap();
  cache.over = std::move(*over).into_pixmap();
  ++cache.paints;
  return &cache;
}

}  // namespace

bool same_key(const GlobeBackdropKey& a, const GlobeBackdropKey& b) {
  return a.width == b.width && a.height == b.height && same_bits(a.pixel_ratio, b.pixel_ratio) &&
         same_bits(a.centre_x, b.centre_x) && same_bits(a.centre_y, b.centre_y) && same_bits(a.radius, b.radius) &&
         same_bits(a.vertical_radius, b.vertical_radius) && a.backdrop == b.backdrop && a.flags == b.flags &&
         a.earth == b.earth;
}

std::optional<Pixmap> star_field(float scale) {
  double side = 512;
  if (std::isfinite(scale)) side = std::max(1.0, std::round(std::clamp<double>(scale, 0.25, 4) * 512));
  auto s = static_cast<uint32_t>(side);
  auto canvas = Canvas::create(s, s);
  if (!canvas) return std::nullopt;
  double k = s / 512.0;
  static constexpr uint8_t kColours[3][3] = {{207, 221, 255}, {255, 255, 255}, {255, 234, 204}};
  SplitMix64 rng{0x5EED57A2F1E1D000ull};
  for (int i = 0; i < 180; ++i) {
    double x = (rng.next() * 508 + 2) * k;
    double y = (rng.next() * 508 + 2) * k;
    double u3 = rng.next();
    double m = u3 * u3 * u3;
    int idx = static_cast<int>(rng.next() * 3);
    const uint8_t* col = kColours[idx <= 2 ? idx : 1];
    float cr = col[0] / 255.0f, cg = col[1] / 255.0f, cb = col[2] / 255.0f;
    double r = (m * 0.8 + 0.3) * k;
    if (m > 0.6)
      fill_circle(*canvas, static_cast<float>(x), static_cast<float>(y), static_cast<float>(2.5 * r),
                  colour_paint(cr, cg, cb, 31 / 255.0f));
    double alpha = std::clamp(std::round((m * 0.7 + 0.3) * 255), 0.0, 255.0) / 255;
    fill_circle(*canvas, static_cast<float>(x), static_cast<float>(y), static_cast<float>(std::max(r, 0.35)),
                colour_paint(cr, cg, cb, static_cast<float>(alpha)));
  }
  return std::move(*canvas).into_pixmap();
}

void fill_star_field(float pixel_ratio, Canvas& target) {
  StarCache& cache = star_cache;
  if (!(cache.ratio && same_bits(*cache.ratio, pixel_ratio) && cache.tile)) {
    cache.tile = star_field(pixel_ratio);
    cache.ratio = pixel_ratio;
  }
  if (!cache.tile) return;
  Paint p;
  p.shader = PatternShader{&*cache.tile, FilterQuality::Nearest, 1, Affine{}};
  p.anti_alias = true;
  target.fill_rect(RectF{0, 0, static_cast<float>(target.width()), static_cast<float>(target.height())}, p, Affine{});
}

void draw_globe_backdrop(const GlobeBackdropKey& key, Canvas& canvas) {
  const BackdropCache* c = ensure(key);
  if (!c || !c->under) return;
  auto dst = canvas.pixmap().data();
  auto src = c->under->data();
  if (dst.size() == src.size()) std::memcpy(dst.data(), src.data(), src.size());
  canvas.mark_raster_pending();
}

void draw_globe_overlay(const GlobeBackdropKey& key, Canvas& canvas) {
  const BackdropCache* c = ensure(key);
  if (!c || !c->over) return;
  canvas.draw_pixmap(0, 0, *c->over, PixmapPaint{1, RasterBlend::SourceOver, FilterQuality::Nearest}, Affine{});
}

uint64_t globe_backdrop_paints() { return backdrop_cache.paints; }

}  // namespace tolvane::render
