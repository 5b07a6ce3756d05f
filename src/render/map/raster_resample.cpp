#include "render/map/raster_resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "data/raster/raster_data.hpp"
#include "map/raster_colour.hpp"

namespace tolvane::render {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct CellReader {
  const RasterSampling& s;
  int64_t width, height;
  bool has_nodata;
  float nodata;

  explicit CellReader(const RasterSampling& rs)
      : s(rs),
        width(rs.raster->width),
        height(rs.raster->height),
        has_nodata(rs.raster->nodata.has_value()),
        nodata(static_cast<float>(rs.raster->nodata.value_or(0))) {}

  // NaN for a cell outside the raster, not finite, no data or masked.
  float value(std::span<const float> band, int64_t i, int64_t j) const {
    if (i < 0 || i >= width || j < 0 || j >= height) return kNaN;
    const uint64_t at = static_cast<uint64_t>(j) * static_cast<uint64_t>(width) + static_cast<uint64_t>(i);
    if (at >= band.size()) return kNaN;
    const float v = band[at];
    if (!std::isfinite(v) || (has_nodata && v == nodata)) return kNaN;
    if (s.mask && s.mask->hides(v)) return kNaN;
    return v;
  }

  int64_t wrapped(int64_t i) const {
    if (!s.wrap || s.period <= 0 || (i >= 0 && i < s.period)) return i;
    int64_t m = i % s.period;
    return m < 0 ? m + s.period : m;
  }
};

float lerp(float p, float q, float t) { return p + (q - p) * t; }

uint8_t hillshade(const RasterSampling& s, const CellReader& r, std::span<const float> band, int64_t i, int64_t j) {
  float z0 = r.value(band, r.wrapped(i), j);
  if (std::isnan(z0)) z0 = 0;
  double z[9];
  int k = 0;
  for (int dj = -1; dj <= 1; ++dj)
    for (int di = -1; di <= 1; ++di) {
      float v = r.value(band, r.wrapped(i + di), j + dj);
      z[k++] = std::isnan(v) ? z0 : v;
    }
  const double cw = std::max(s.shade_cell_w, 1e-9), ch = std::max(s.shade_cell_h, 1e-9);
  const double dzdx = ((z[2] + 2 * z[5] + z[8]) - (z[0] + 2 * z[3] + z[6])) / (8 * cw);
  const double dzdy = ((z[6] + 2 * z[7] + z[8]) - (z[0] + 2 * z[1] + z[2])) / (8 * ch);
  const double slope = std::atan(s.z_factor * std::sqrt(dzdx * dzdx + dzdy * dzdy));
  const double aspect = (dzdx == 0 && dzdy == 0) ? 0.0 : std::atan2(dzdy, -dzdx);
  double az = std::fmod(450.0 - s.azimuth, 360.0);
  if (az < 0) az += 360;
  az *= 0.017453292519943295;
  const double zenith = (90.0 - std::clamp(s.altitude, 0.0, 90.0)) * 0.017453292519943295;
  const double shade =
      std::cos(zenith) * std::cos(slope) + std::sin(zenith) * std::sin(slope) * std::cos(az - aspect);
  const double b = std::round(std::max(shade, 0.0) * 255.0);
  return static_cast<uint8_t>(std::clamp(std::isnan(b) ? 0.0 : b, 0.0, 255.0));
}

}  // namespace

void resample_rows(const RasterSampling& s, ResampleChunk chunk) {
  const CellReader reader(s);
  const size_t B = std::max<size_t>(s.bands.size(), 1);
  const size_t w = s.w;
  const int64_t rw = s.raster->width, rh = s.raster->height;
  std::vector<ControlPoint> row_entries(s.control_columns);
  const bool use_grid = !s.rotated && !s.control.empty();

  for (size_t ry = 0; ry < chunk.rows; ++ry) {
    const int64_t y = s.y0 + static_cast<int64_t>(chunk.first_row + ry);
    if (use_grid) {
      const double gy = (static_cast<double>(y) + 0.5 - static_cast<double>(s.y0)) / 8.0;
      const double gi = std::floor(gy);
      const double t = gy - gi;
      const size_t i = static_cast<size_t>(gi);
      for (size_t c = 0; c < s.control_columns; ++c) {
        const size_t a = i * s.control_columns + c, b = (i + 1) * s.control_columns + c;
        ControlPoint e;
        if (b < s.control.size() && s.control[a].ok && s.control[b].ok &&
            std::fabs(s.control[a].col - s.control[b].col) <= s.jump_limit) {
          e.col = s.control[a].col + (s.control[b].col - s.control[a].col) * t;
          e.row = s.control[a].row + (s.control[b].row - s.control[a].row) * t;
          e.ok = true;
        }
        row_entries[c] = e;
      }
    }
    float* vals = chunk.values.data() + ry * w * B;
    uint8_t* shade = chunk.shade.empty() ? nullptr : chunk.shade.data() + ry * w;
    uint8_t* alpha = chunk.alpha.empty() ? nullptr : chunk.alpha.data() + ry * w;
    int64_t prev_i = -1, prev_j = -1;
    bool prev_set = false;
    const bool reuse = !s.bilinear && !s.shaded;

    for (size_t x = 0; x < w; ++x) {
      const bool last_ok = prev_set;
      prev_set = false;
      std::optional<std::pair<double, double>> cell;
      if (s.rotated) {
        const double dx = static_cast<double>(s.x0 + static_cast<int64_t>(x)) + 0.5 - s.pivot_x;
        const double dy = static_cast<double>(y) + 0.5 - s.pivot_y;
        cell = sample_to_cell(*s.raster, *s.view, s.projection, s.factor, s.pivot_x + s.cos * dx - s.sin * dy,
                              s.pivot_y + s.sin * dx + s.cos * dy);
      } else {
        bool done = false;
        if (use_grid) {
          const double gx = (static_cast<double>(x) + 0.5) / 8.0;
          const double gc = std::floor(gx);
          const double t = gx - gc;
          const size_t c = static_cast<size_t>(gc);
          if (c + 1 < row_entries.size() && row_entries[c].ok && row_entries[c + 1].ok &&
              std::fabs(row_entries[c].col - row_entries[c + 1].col) <= s.jump_limit) {
            cell = std::pair{row_entries[c].col + (row_entries[c + 1].col - row_entries[c].col) * t,
                             row_entries[c].row + (row_entries[c + 1].row - row_entries[c].row) * t};
            done = true;
          }
        }
        if (!done)
          cell = sample_to_cell(*s.raster, *s.view, s.projection, s.factor,
                                static_cast<double>(s.x0 + static_cast<int64_t>(x)) + 0.5,
                                static_cast<double>(y) + 0.5);
      }
      if (!cell) continue;
      double col = cell->first;
      const double row = cell->second;
      if (!(col >= 0 && col < static_cast<double>(rw))) {
        if (!s.geographic || !(s.geographic_period > 0)) continue;
        col = std::fmod(col, s.geographic_period);
        if (col < 0) col += s.geographic_period;
        if (!(col >= 0 && col < static_cast<double>(rw))) continue;
      }
      if (!(row >= 0) || row >= static_cast<double>(rh)) continue;
      const int64_t i = static_cast<int64_t>(col), j = static_cast<int64_t>(row);
      float* px = vals + x * B;

      if (reuse && last_ok && i == prev_i && j == prev_j) {
        std::memcpy(px, px - B, B * sizeof(float));
        if (alpha) alpha[x] = alpha[x - 1];
        prev_set = true;
        continue;
      }
      if (s.alpha_band) {
        const auto& ab = s.raster->bands[*s.alpha_band].cells;
        uint8_t a = 0;
        const uint64_t at = static_cast<uint64_t>(j) * static_cast<uint64_t>(rw) + static_cast<uint64_t>(i);
        if (at < ab.size()) {
          const float v = ab[at];
          if (std::isfinite(v) && !(reader.has_nodata && v == reader.nodata))
            a = static_cast<uint8_t>(std::trunc(std::clamp(v, 0.0f, 255.0f)));
        }
        if (a == 0) {
          if (reuse) {
            prev_set = true, prev_i = i, prev_j = j;
          }
          continue;
        }
        alpha[x] = a;
      }
      for (size_t k = 0; k < s.bands.size(); ++k) {
        const auto band = s.bands[k];
        if (!s.bilinear) {
          px[k] = reader.value(band, i, j);
          continue;
        }
        const float u = static_cast<float>(col - 0.5), v = static_cast<float>(row - 0.5);
        const float af = std::floor(u), bf = std::floor(v);
        const float fx = u - af, fy = v - bf;
        const int64_t a = static_cast<int64_t>(af), b = static_cast<int64_t>(bf);
        const float tl = reader.value(band, reader.wrapped(a), b);
        const float tr = reader.value(band, reader.wrapped(a + 1), b);
        const float bl = reader.value(band, reader.wrapped(a), b + 1);
        const float br = reader.value(band, reader.wrapped(a + 1), b + 1);
        if (!std::isnan(tl) && !std::isnan(tr) && !std::isnan(bl) && !std::isnan(br)) {
          px[k] = lerp(lerp(tl, tr, fx), lerp(bl, br, fx), fy);
        } else {
          px[k] = reader.value(band, reader.wrapped(static_cast<int64_t>(std::floor(col))),
                               static_cast<int64_t>(std::floor(row)));
        }
      }
      if (s.shaded && shade && !s.bands.empty()) shade[x] = hillshade(s, reader, s.bands[0], i, j);
      if (reuse) prev_set = true, prev_i = i, prev_j = j;
    }
  }
}

void colour_rows(const map::RasterColouring& colouring, size_t band_count, std::span<const float> values,
                 std::span<const uint8_t> shade, std::span<const uint8_t> alpha, ColourChunk chunk) {
  const size_t B = std::max<size_t>(band_count, 1);
  const size_t n = chunk.pixels.size() / 4;
  bool have_prev = false;
  const float* prev_vals = nullptr;
  uint8_t prev_shade = 0, prev_alpha = 0;
  uint8_t prev_px[4] = {0, 0, 0, 0};
  for (size_t k = 0; k < n; ++k) {
    const size_t p = chunk.first_pixel + k;
    const float* v = values.data() + p * B;
    const uint8_t sh = shade.empty() ? 0 : shade[p];
    const uint8_t al = alpha.empty() ? 255 : alpha[p];
    uint8_t* out = chunk.pixels.data() + k * 4;
    if (have_prev && sh == prev_shade && al == prev_alpha && std::memcmp(v, prev_vals, B * sizeof(float)) == 0) {
      std::memcpy(out, prev_px, 4);
    } else {
      auto c = colouring.masked_pixel_colour(std::span<const float>(v, band_count), !shade.empty(), sh);
      if (c) {
        uint32_t a = c->a;
        if (!alpha.empty()) a = (a * al + 127) / 255;
        out[0] = static_cast<uint8_t>((c->r * a + 127) / 255);
        out[1] = static_cast<uint8_t>((c->g * a + 127) / 255);
        out[2] = static_cast<uint8_t>((c->b * a + 127) / 255);
        out[3] = static_cast<uint8_t>(a);
      } else {
        std::memset(out, 0, 4);
      }
      std::memcpy(prev_px, out, 4);
      prev_vals = v, prev_shade = sh, prev_alpha = al;
      have_prev = true;
    }
  }
}

}  // namespace tolvane::render
