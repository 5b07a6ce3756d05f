#include "render/map/shapeburst.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "render/raster.hpp"
#include "render/map/paint_util.hpp"

namespace tolvane::render {

namespace {

// Exact one-dimensional squared distance transform (lower envelope of
// parabolas); samples at kNoOutside are no sites. Writes n values to `out`.
void edt_1d(const float* f, size_t stride, size_t n, std::vector<double>& out, std::vector<size_t>& v,
            std::vector<double>& z) {
  v.resize(n);
  z.resize(n + 1);
  out.assign(n, double(kNoOutside));
  ptrdiff_t k = -1;
  for (size_t q = 0; q < n; ++q) {
    double fq = f[q * stride];
    if (fq >= kNoOutside) continue;
    double dq = double(q);
    if (k < 0) {
      k = 0;
      v[0] = q;
      z[0] = -std::numeric_limits<double>::infinity();
      z[1] = std::numeric_limits<double>::infinity();
      continue;
    }
    // z[0] is minus infinity, so k never drops below 0.
    double r = double(v[size_t(k)]);
    double s = ((fq + dq * dq) - (double(f[v[size_t(k)] * stride]) + r * r)) / (2 * dq - 2 * r);
    while (s <= z[size_t(k)]) {
      --k;
      r = double(v[size_t(k)]);
      s = ((fq + dq * dq) - (double(f[v[size_t(k)] * stride]) + r * r)) / (2 * dq - 2 * r);
    }
    ++k;
    v[size_t(k)] = q;
    z[size_t(k)] = s;
    z[size_t(k) + 1] = std::numeric_limits<double>::infinity();
  }
  if (k < 0) return;
  size_t j = 0;
  for (size_t q = 0; q < n; ++q) {
    while (z[j + 1] < double(q)) ++j;
    double d = double(q) - double(v[j]);
    out[q] = d * d + f[v[j] * stride];
  }
}

struct IntRect {
  int64_t x0, y0, x1, y1;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Straight ramp colours at 1024 places.
std::array<map::Rgba, 1024> ramp_table(const std::vector<map::FillStops::Entry>& ramp) {
  std::array<map::Rgba, 1024> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = map::FillStops::color_at(ramp, float(i) / float(t.size() - 1));
  return t;
}

// Three passes of a separable box blur of half-width hw.
void box_blur(std::vector<float>& t, uint32_t w, uint32_t h, int hw) {
  std::vector<float> line;
  for (int pass = 0; pass < 3; ++pass) {
    line.resize(w);
    for (uint32_t y = 0; y < h; ++y) {
      float* row = &t[size_t(y) * w];
      for (uint32_t x = 0; x < w; ++x) {
        int64_t a = std::max<int64_t>(0, int64_t(x) - hw), b = std::min<int64_t>(w - 1, int64_t(x) + hw);
        float s = 0;
        for (int64_t i = a; i <= b; ++i) s += row[i];
        line[x] = s / float(b - a + 1);
      }
      std::copy(line.begin(), line.end(), row);
    }
    line.resize(h);
    for (uint32_t x = 0; x < w; ++x) {
      for (uint32_t y = 0; y < h; ++y) {
        int64_t a = std::max<int64_t>(0, int64_t(y) - hw), b = std::min<int64_t>(h - 1, int64_t(y) + hw);
        float s = 0;
        for (int64_t i = a; i <= b; ++i) s += t[size_t(i) * w + x];
        line[y] = s / float(b - a + 1);
      }
      for (uint32_t y = 0; y < h; ++y) t[size_t(y) * w + x] = line[y];
    }
  }
}

}  // namespace

bool DistanceGrid::any_inside() const {
  return std::any_of(d2.begin(), d2.end(), [](float v) { return v > 0; });
}

float DistanceGrid::deepest(std::optional<RectF> within) const {
  float best = 0;
  for (uint32_t y = 0; y < height; ++y) {
    double cy = top + (y + 0.5) / scale;
    if (within && !(cy >= within->top && cy < within->bottom)) continue;
    for (uint32_t x = 0; x < width; ++x) {
      if (within) {
        double cx = left + (x + 0.5) / scale;
        if (!(cx >= within->left && cx < within->right)) continue;
      }
      float v = d2[size_t(y) * width + x];
      if (v < kNoOutside && v > best) best = v;
    }
  }
  return std::sqrt(best) / scale;
}

std::optional<DistanceGrid> distance_field(const Path& path, RectF rect, float scale, float& work) {
  if (!(scale > 0) || !std::isfinite(scale)) return std::nullopt;
  double w = std::ceil(double(rect.width()) * scale), h = std::ceil(double(rect.height()) * scale);
  if (!std::isfinite(w) || !std::isfinite(h) || !std::isfinite(rect.left) || !std::isfinite(rect.top)) return std::nullopt;
  w = std::max(w, 1.0);
  h = std::max(h, 1.0);
  if (w * h > double(kMaxDistanceGridPixels) || w > kMaxPixmapWidth) return std::nullopt;
  DistanceGrid g;
  g.width = static_cast<uint32_t>(w);
  g.height = static_cast<uint32_t>(h);
  g.left = rect.left;
  g.top = rect.top;
  g.scale = scale;
  auto pm = Pixmap::create(g.width, g.height);
  if (!pm) return std::nullopt;
  Paint ink;
  ink.shader = SolidShader{{1, 1, 1, 1}};
  ink.anti_alias = false;
  Affine to_grid = concat(Affine::scale(scale, scale), Affine::translate(-rect.left, -rect.top));
  raster::fill_path(*pm, path, ink, FillRule::EvenOdd, to_grid, nullptr);
  work += float(w * h);

  const size_t W = g.width, H = g.height;
  g.d2.resize(W * H);
  auto px = pm->data();
  for (size_t i = 0; i < W * H; ++i) g.d2[i] = px[i * 4 + 3] >= 128 ? kNoOutside : 0.0f;
  std::vector<double> out;
  std::vector<size_t> v;
  std::vector<double> z;
  for (size_t x = 0; x < W; ++x) {
    edt_1d(&g.d2[x], W, H, out, v, z);
    for (size_t y = 0; y < H; ++y) g.d2[y * W + x] = out[y] >= kNoOutside ? kNoOutside : float(out[y]);
  }
  for (size_t y = 0; y < H; ++y) {
    edt_1d(&g.d2[y * W], 1, W, out, v, z);
    for (size_t x = 0; x < W; ++x) g.d2[y * W + x] = out[x] >= kNoOutside ? kNoOutside : float(out[x]);
  }
  return g;
}

void paint_shapeburst(const DistanceGrid& grid, Canvas& canvas, const Path& path, float depth,
                      const ShapeburstPaint& paint, std::optional<RectF> clip) {
  if (grid.width == 0 || grid.height == 0 || grid.d2.size() < size_t(grid.width) * grid.height) return;
  const double s = grid.scale;
  double l = grid.left, t = grid.top, r = grid.left + grid.width / s, b = grid.top + grid.height / s;
  if (clip) {
    l = std::max(l, double(clip->left));
    t = std::max(t, double(clip->top));
    r = std::min(r, double(clip->right));
    b = std::min(b, double(clip->bottom));
  }
  l = std::max(l, 0.0);
  t = std::max(t, 0.0);
  r = std::min(r, double(canvas.width()));
  b = std::min(b, double(canvas.height()));
  if (!(r > l) || !(b > t)) return;
  IntRect box{static_cast<int64_t>(std::floor(l)), static_cast<int64_t>(std::floor(t)),
              static_cast<int64_t>(std::ceil(r)), static_cast<int64_t>(std::ceil(b))};
  if (box.empty()) return;
  const uint32_t bw = uint32_t(box.x1 - box.x0), bh = uint32_t(box.y1 - box.y0);
  auto scratch = Pixmap::create(bw, bh);
  if (!scratch) return;

  // Ramp positions per grid pixel, softened when the blur spans a grid pixel.
  std::vector<float> pos(grid.d2.size());
  const bool deep = depth > 0 && std::isfinite(depth);
  for (size_t i = 0; i < pos.size(); ++i) {
    float d = grid.d2[i];
    if (d >= kNoOutside || !deep) {
      pos[i] = d > 0 ? 1.0f : 0.0f;
      continue;
    }
    pos[i] = std::min(1.0f, float(std::sqrt(double(d)) / s / depth));
  }
  const double blur_grid = double(paint.blur) * s;
  if (std::isfinite(blur_grid) && std::round(blur_grid) >= 1)
    box_blur(pos, grid.width, grid.height, std::max(1, static_cast<int>(std::floor(blur_grid / 3))));

  // Coverage of the path over the box.
  Paint ink;
  ink.shader = SolidShader{{1, 1, 1, 1}};
  ink.anti_alias = thread_anti_alias();
  raster::fill_path(*scratch, path, ink, FillRule::EvenOdd,
                    Affine::translate(-float(box.x0), -float(box.y0)), nullptr);

  const auto table = ramp_table(paint.ramp);
  auto at = [&](int64_t gx, int64_t gy) {
    gx = std::clamp<int64_t>(gx, 0, grid.width - 1);
    gy = std::clamp<int64_t>(gy, 0, grid.height - 1);
    return pos[size_t(gy) * grid.width + size_t(gx)];
  };
  auto data = scratch->data();
  for (uint32_t y = 0; y < bh; ++y) {
    double gy = (box.y0 + y + 0.5 - grid.top) * s - 0.5;
    double fy0 = std::floor(gy);
    float fy = float(gy - fy0);
    for (uint32_t x = 0; x < bw; ++x) {
      uint8_t* p = &data[(size_t(y) * bw + x) * 4];
      uint8_t cov = p[3];
      if (cov == 0) continue;
      double gx = (box.x0 + x + 0.5 - grid.left) * s - 0.5;
      double fx0 = std::floor(gx);
      float fx = float(gx - fx0);
      auto ix = static_cast<int64_t>(fx0), iy = static_cast<int64_t>(fy0);
      float v = (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) +
                fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
      size_t k = static_cast<size_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * float(table.size() - 1)));
      map::Rgba c = table[k];
      double a = c.a / 255.0 * cov / 255.0;
      p[0] = static_cast<uint8_t>(std::lround(c.r * a));
      p[1] = static_cast<uint8_t>(std::lround(c.g * a));
      p[2] = static_cast<uint8_t>(std::lround(c.b * a));
      p[3] = static_cast<uint8_t>(std::lround(255 * a));
    }
  }
  canvas.draw_pixmap(int32_t(box.x0), int32_t(box.y0), *scratch, PixmapPaint{1, RasterBlend::SourceOver, FilterQuality::Nearest},
                     Affine{});
}

}  // namespace tolvane::render
