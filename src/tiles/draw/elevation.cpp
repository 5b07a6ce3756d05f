#include "tiles/draw/elevation.hpp"

#include <algorithm>
#include <cmath>

#include "tiles/paint/lights.hpp"

namespace tolvane::tiles::dem {

float decode_elevation(const style::DemEncoding& enc, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (a != 255) return NAN;
  double R = r, G = g, B = b;
  if (std::holds_alternative<style::DemMapbox>(enc)) return float((R * 65536 + G * 256 + B) * 0.1 - 10000);
  if (std::holds_alternative<style::DemTerrarium>(enc)) return float(R * 256 + G + B / 256 - 32768);
  const auto& c = std::get<style::DemCustom>(enc);
  return float(R * c.red + G * c.green + B * c.blue - c.base_shift);
}

namespace {

float read_pixel(const Picture& p, const style::DemEncoding& enc, uint64_t column, uint64_t row) {
  size_t i = (size_t(row) * p.width + size_t(column)) * 4;
  if (i + 3 >= p.pixels.size()) return NAN;
  return decode_elevation(enc, p.pixels[i], p.pixels[i + 1], p.pixels[i + 2], p.pixels[i + 3]);
}

const Picture* picture_of(const draw::TileEntry& e) {
  if (!e.tile) return nullptr;
  const auto* p = std::get_if<Picture>(e.tile.get());
  return p && p->width > 0 && p->height > 0 ? p : nullptr;
}

}  // namespace

float sample_elevation(const SampleContext& ctx, int64_t column, int64_t row) {
  const Picture& p = *ctx.picture;
  if (column >= 0 && row >= 0 && column < int64_t(p.width) && row < int64_t(p.height))
    return read_pixel(p, *ctx.encoding, uint64_t(column), uint64_t(row));
  const auto& d = ctx.entry->data_bounds;
  double x = d[0] + (double(column) + 0.5) / ctx.pixels_per_metre_x;
  double y = d[3] - (double(row) + 0.5) / ctx.pixels_per_metre_y;
  for (auto it = ctx.entries->rbegin(); it != ctx.entries->rend(); ++it) {
    if (&*it == ctx.entry) continue;
    const Picture* other = picture_of(*it);
    if (!other) continue;
    const auto& c = it->cell_bounds;
    if (!(c[0] <= x && x < c[2] && c[1] < y && y <= c[3])) continue;
    const auto& od = it->data_bounds;
    double fx = std::floor(other->width * (x - od[0]) / (od[2] - od[0]));
    double fy = std::floor((od[3] - y) / (od[3] - od[1]) * other->height);
    if (!std::isfinite(fx) || !std::isfinite(fy)) return NAN;
    auto col = uint64_t(std::clamp(fx, 0.0, double(other->width - 1)));
    auto r = uint64_t(std::clamp(fy, 0.0, double(other->height - 1)));
    return read_pixel(*other, *ctx.encoding, col, r);
  }
  return NAN;
}

ElevationGrid build_grid(const std::vector<draw::TileEntry>& entries, const style::DemEncoding& encoding,
                         const draw::PaintView& view, uint32_t width, uint32_t height, bool nearest) {
  ElevationGrid g;
  g.width = width + 2;
  g.height = height + 2;
  g.values.assign(size_t(g.width) * g.height, NAN);
  g.origin_x = view.origin_x;
  g.origin_y = view.origin_y;
  const double m = g.metres_per_pixel = view.metres_per_pixel;
  auto span = [](double from, double to, uint32_t limit) {
    auto clampi = [&](double v) { return int64_t(std::clamp(v, 0.0, double(limit))); };
    return std::make_pair(clampi(std::ceil(from)), clampi(std::ceil(to)));
  };
  for (const auto& e : entries) {
    const Picture* pic = picture_of(e);
    if (!pic) continue;
    const auto& d = e.data_bounds;
    const auto& c = e.cell_bounds;
    double dw = d[2] - d[0], dh = d[3] - d[1];
    if (!(dw > 0) || !(dh > 0)) continue;
    SampleContext ctx{&e, pic, &encoding, pic->width / dw, pic->height / dh, &entries};
    auto [c0, c1] = span((c[0] - view.origin_x) / m + 0.5, (c[2] - view.origin_x) / m + 0.5, g.width);
    auto [r0, r1] = span((view.origin_y - c[3]) / m + 0.5, (view.origin_y - c[1]) / m + 0.5, g.height);
    const double w = pic->width, h = pic->height;
    for (int64_t r = r0; r < r1; ++r) {
      double y = view.origin_y - m * (double(r) - 0.5);
      double fy = (d[3] - y) * h / dh - 0.5;
      for (int64_t col = c0; col < c1; ++col) {
        double x = view.origin_x + m * (double(col) - 0.5);
        double fx = (x - d[0]) * w / dw - 0.5;
        auto nearest_sample = [&] {
          return sample_elevation(ctx, int64_t(std::round(std::clamp(fx, 0.0, w - 1))),
                                  int64_t(std::round(std::clamp(fy, 0.0, h - 1))));
        };
        float v;
        if (nearest) {
          v = nearest_sample();
        } else {
          double bx = std::clamp(fx, -0.5, w - 0.5), by = std::clamp(fy, -0.5, h - 0.5);
          double cx = std::floor(bx), cy = std::floor(by);
          double ax = bx - cx, ay = by - cy;
          auto ic = int64_t(cx), ir = int64_t(cy);
          float nw = sample_elevation(ctx, ic, ir), ne = sample_elevation(ctx, ic + 1, ir);
          float sw = sample_elevation(ctx, ic, ir + 1), se = sample_elevation(ctx, ic + 1, ir + 1);
          if (std::isnan(nw) || std::isnan(ne) || std::isnan(sw) || std::isnan(se)) {
            v = nearest_sample();
          } else {
            double top = nw + ax * (ne - nw), bottom = sw + ax * (se - sw);
            v = float(top + (bottom - top) * ay);
          }
        }
        g.values[size_t(r) * g.width + size_t(col)] = v;
      }
    }
  }
  return g;
}

Picture color_relief_picture(const ElevationGrid& grid, const style::ColorRamp& ramp) {
  Picture out;
  if (grid.width < 3 || grid.height < 3) return out;
  out.width = grid.width - 2;
  out.height = grid.height - 2;
  out.pixels.assign(size_t(out.width) * out.height * 4, 0);
  for (uint32_t y = 0; y < out.height; ++y)
    for (uint32_t x = 0; x < out.width; ++x) {
      float v = grid.at(x + 1, y + 1);
      if (!std::isfinite(v)) continue;
      style::Color c = ramp.color_at(v);
      auto pm = [&](uint8_t ch) -> uint8_t {
        if (c.a == 255) return ch;
        unsigned t = unsigned(ch) * c.a + 128;
        return uint8_t((t + (t >> 8)) >> 8);
      };
      uint8_t* px = &out.pixels[(size_t(y) * out.width + x) * 4];
      px[0] = pm(c.r);
      px[1] = pm(c.g);
      px[2] = pm(c.b);
      px[3] = c.a;
    }
  return out;
}

Picture hillshade_picture(const ElevationGrid& grid, const style::HillshadeParams& params) {
  Picture out;
  if (grid.width < 3 || grid.height < 3) return out;
  out.width = grid.width - 2;
  out.height = grid.height - 2;
  out.pixels.assign(size_t(out.width) * out.height * 4, 0);
  HillshadePaint paint;
  paint.direction = params.directions;
  paint.altitude = params.altitudes;
  auto argb = [](style::Color c) { return (uint32_t(c.a) << 24) | (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; };
  for (auto c : params.shadows) paint.shadow.push_back(argb(c));
  for (auto c : params.highlights) paint.highlight.push_back(argb(c));
  uint32_t n = params.method == style::HillshadeMethod::Multidirectional ? uint32_t(params.directions.size()) : 1;
  auto lights = hillshade_lights(paint, n);
  const double q = 2.0 * params.exaggeration / std::max<double>(n, 1);
  const double m = grid.metres_per_pixel;
  auto channel = [](uint32_t argb, int shift) { return double((argb >> shift) & 0xFF) / 255.0; };
  const style::Color accent = params.accent;
  for (uint32_t y = 0; y < out.height; ++y) {
    double g = m / std::cosh((grid.origin_y - m * (y + 0.5)) / 6378137.0);
    if (!(g > 0) || !std::isfinite(g)) continue;
    double k = std::clamp(std::sqrt(g / 30), 1.0, 32.0) / (8 * g);
    for (uint32_t x = 0; x < out.width; ++x) {
      double e = grid.at(x + 1, y + 1);
      if (!std::isfinite(e)) continue;
      auto nb = [&](int64_t c, int64_t r) {
        float v = grid.at(c, r);
        return std::isfinite(v) ? double(v) : e;
      };
      double tl = nb(x, y), tc = nb(x + 1, y), tr = nb(x + 2, y), ml = nb(x, y + 1), mr = nb(x + 2, y + 1),
             bl = nb(x, y + 2), bc = nb(x + 1, y + 2), br = nb(x + 2, y + 2);
      double dx = ((tr + 2 * mr + br) - (tl + 2 * ml + bl)) * k;
      double dy = ((tl + 2 * tc + tr) - (bl + 2 * bc + br)) * k;
      double s = std::sqrt(dx * dx + dy * dy), d = std::sqrt(s * s + 1);
      double cr = 0, cg = 0, cb = 0, alpha = 0;
      if (params.method == style::HillshadeMethod::Standard) {
        double a = std::clamp((1 - 1 / d) * params.exaggeration, 0.0, 1.0) * (accent.a / 255.0);
        if (a > 0) {
          cr = accent.r / 255.0 * a, cg = accent.g / 255.0 * a, cb = accent.b / 255.0 * a;
          alpha = a;
        }
      }
      for (const auto& L : lights) {
        double r;
        if (params.method == style::HillshadeMethod::Igor) {
          double lh = L.x * L.x + L.y * L.y;
          r = (s > 0 && lh > 0) ? (s / d) * (-dx * L.x - dy * L.y) / (std::sqrt(lh) * s) : 0;
        } else {
          r = (-dx * L.x - dy * L.y + L.z) / d - L.flat;
          if (params.method == style::HillshadeMethod::Combined) r -= 0.5 * (1 - 1 / d);
        }
        uint32_t K = r > 0 ? L.highlight : L.shadow;
        double c = std::clamp(std::fabs(r) * q, 0.0, 1.0) * channel(K, 24);
        if (c > 0) {
          cr = channel(K, 16) * c + cr * (1 - c);
          cg = channel(K, 8) * c + cg * (1 - c);
          cb = channel(K, 0) * c + cb * (1 - c);
          alpha = c + alpha * (1 - c);
        }
      }
      uint8_t* px = &out.pixels[(size_t(y) * out.width + x) * 4];
      uint8_t ab = uint8_t(std::round(std::clamp(alpha, 0.0, 1.0) * 255));
      auto byte = [&](double v) { return std::min(uint8_t(std::round(std::clamp(v, 0.0, 1.0) * 255)), ab); };
      px[0] = byte(cr);
      px[1] = byte(cg);
      px[2] = byte(cb);
      px[3] = ab;
    }
  }
  return out;
}

}  // namespace tolvane::tiles::dem
