#include "render/map/post_process.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tolvane::render {

namespace {

uint32_t hash32(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return static_cast<uint32_t>(k);
}

// A colour channel rounded and held to 0..alpha (premultiplied).
uint8_t channel(float v, uint8_t alpha) {
  float r = std::round(v);
  if (!(r >= 0)) r = 0;
  return static_cast<uint8_t>(std::min(r, float(alpha)));
}

uint8_t byte(float v) {
  float r = std::round(v);
  if (!(r >= 0)) r = 0;
  return static_cast<uint8_t>(std::min(r, 255.0f));
}

// Proleptic Gregorian calendar, days counted from 1970-01-01.
int64_t year_of_day(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  return yoe + era * 400 + (mp >= 10 ? 1 : 0);  // January and February close the March-based year
}

int64_t first_of_year(int64_t year) {
  const int64_t y = year - 1;  // 1 January lies in the March-based year before
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + 306;
  return era * 146097 + doe - 719468;
}

void illuminate(Pixmap& pm, double sun_time, const PixelLonLat& where) {
  const uint32_t W = pm.width(), H = pm.height();
  double days = std::clamp(sun_time / 86400, -10000000.0, 10000000.0);
  if (std::isnan(days)) return;
  double day_of_year = days - double(first_of_year(year_of_day(static_cast<int64_t>(std::floor(days)))));
  const uint32_t cols = W / 4 + 2, rows = H / 4 + 2;
  std::vector<float> D = daylight_darkness_grid(cols, rows, 4, where, sun_time, day_of_year);
  auto at = [&](uint32_t c, uint32_t r) { return c < cols && r < rows ? D[size_t(r) * cols + c] : 0.0f; };
  auto px = pm.data();
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      uint32_t gx = x / 4, gy = y / 4;
      float fx = float(x % 4) / 4, fy = float(y % 4) / 4;
      float n = fy * (fx * at(gx + 1, gy + 1) + (1 - fx) * at(gx, gy + 1)) +
                (1 - fy) * (fx * at(gx + 1, gy) + (1 - fx) * at(gx, gy));
      uint8_t* p = &px[(size_t(y) * W + x) * 4];
      uint8_t A = p[3];
      if (!(n > 0) || A == 0) continue;
      const float night[3] = {8, 14, 40};
      for (int k = 0; k < 3; ++k) p[k] = channel((1 - n) * p[k] + n * night[k] * A / 255, A);
    }
}

void tilt_shift(Pixmap& pm) {
  const uint32_t W = pm.width(), H = pm.height();
  if (W < 4 || H < 4) return;
  const int64_t r = std::min<int64_t>(std::max<int64_t>(H / 90, 2), 12);
  auto px = pm.data();
  const size_t n = size_t(W) * H * 4;
  std::vector<float> orig(n), horiz(n);
  for (size_t i = 0; i < n; ++i) orig[i] = px[i];
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      int64_t a = std::max<int64_t>(int64_t(x) - r, 0), b = std::min<int64_t>(int64_t(x) + r, W - 1);
      for (int k = 0; k < 4; ++k) {
        float s = 0;
        for (int64_t i = a; i <= b; ++i) s += orig[(size_t(y) * W + i) * 4 + k];
        horiz[(size_t(y) * W + x) * 4 + k] = s / float(b - a + 1);
      }
    }
  for (uint32_t y = 0; y < H; ++y) {
    float m = std::min(std::max(std::fabs(float(y) / float(H) - 0.5f) - 0.18f, 0.0f) / 0.32f, 1.0f);
    if (m == 0) continue;
    int64_t a = std::max<int64_t>(int64_t(y) - r, 0), b = std::min<int64_t>(int64_t(y) + r, H - 1);
    for (uint32_t x = 0; x < W; ++x)
      for (int k = 0; k < 4; ++k) {
        float s = 0;
        for (int64_t j = a; j <= b; ++j) s += horiz[(size_t(j) * W + x) * 4 + k];
        float blurred = s / float(b - a + 1);
        size_t i = (size_t(y) * W + x) * 4 + k;
        px[i] = byte(orig[i] * (1 - m) + blurred * m);
      }
  }
  // Colour channels stay within their pixel's alpha.
  for (size_t i = 0; i < n; i += 4)
    for (int k = 0; k < 3; ++k) px[i + k] = std::min(px[i + k], px[i + 3]);
}

void edges(Pixmap& pm) {
  const uint32_t W = pm.width(), H = pm.height();
  if (W < 3 || H < 3) return;
  auto px = pm.data();
  std::vector<float> L(size_t(W) * H);
  for (size_t i = 0; i < L.size(); ++i) L[i] = 0.299f * px[i * 4] + 0.587f * px[i * 4 + 1] + 0.114f * px[i * 4 + 2];
  auto l = [&](uint32_t x, uint32_t y) { return L[size_t(y) * W + x]; };
  for (uint32_t y = 1; y + 1 < H; ++y)
    for (uint32_t x = 1; x + 1 < W; ++x) {
      float gx = (l(x + 1, y - 1) + 2 * l(x + 1, y) + l(x + 1, y + 1)) - (l(x - 1, y - 1) + 2 * l(x - 1, y) + l(x - 1, y + 1));
      float gy = (l(x - 1, y + 1) + 2 * l(x, y + 1) + l(x + 1, y + 1)) - (l(x - 1, y - 1) + 2 * l(x, y - 1) + l(x + 1, y - 1));
      float e = std::sqrt(gx * gx + gy * gy) / 1020;
      if (!(e > 0.08f)) continue;
      float s = std::min(1.6f * e, 0.85f);
      uint8_t* p = &px[(size_t(y) * W + x) * 4];
      uint8_t A = p[3];
      const float ink[3] = {30, 30, 34};
      for (int k = 0; k < 3; ++k) p[k] = channel(p[k] * (1 - s) + s * ink[k] * A / 255, A);
    }
}

void weather(Pixmap& pm, map::Weather w) {
  const uint32_t W = pm.width(), H = pm.height();
  auto px = pm.data();
  if (w == map::Weather::Haze || w == map::Weather::Fog) {
    float k = w == map::Weather::Haze ? 0.18f : 0.35f, base = w == map::Weather::Haze ? 0.12f : 0.3f;
    const float tint[3] = {226, 231, 236};
    for (uint32_t y = 0; y < H; ++y) {
      float V = (1 - float(y) / float(H)) * k + base;
      for (uint32_t x = 0; x < W; ++x) {
        uint8_t* p = &px[(size_t(y) * W + x) * 4];
        uint8_t A = p[3];
        for (int c = 0; c < 3; ++c) p[c] = channel(V * tint[c] * A / 255 + p[c] * (1 - V), A);
      }
    }
    return;
  }
  if (w != map::Weather::Rain && w != map::Weather::Snow) return;
  const uint64_t divisor = w == map::Weather::Rain ? 900 : 1400;
  const uint64_t area = uint64_t(W) * H;
  if (area < divisor) return;
  const uint64_t count = std::min<uint64_t>(area / divisor, 20000);
  auto touch = [&](int64_t x, int64_t y, auto&& f) {
    if (x < 0 || y < 0 || x >= int64_t(W) || y >= int64_t(H)) return;
    f(&px[(size_t(y) * W + size_t(x)) * 4]);
  };
  for (uint64_t k = 0; k < count; ++k) {
    int64_t x = hash32(2 * k + 1) % W, y = hash32(2 * k + 2) % H;
    if (w == map::Weather::Rain) {
      for (int s = 0; s < 10; ++s)
        touch(x + s / 3, y + s, [](uint8_t* p) {
          uint8_t A = p[3];
          const float add[3] = {94.5f, 99, 105.75f};
          for (int c = 0; c < 3; ++c) p[c] = channel(p[c] * 0.55f + A * add[c] / 255, A);
        });
    } else {
      for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
        touch(x + dx, y + dy, [](uint8_t* p) {
          uint8_t A = p[3];
          const float keep = 1 - 0.85f;
          for (int c = 0; c < 3; ++c) p[c] = channel(p[c] * keep + A * 216.75f / 255, A);
        });
    }
  }
}

using Matrix = std::array<std::array<float, 3>, 3>;

const Matrix* vision_matrix(ColourVision v) {
  static const Matrix prot{{{0.152286f, 1.052583f, -0.204868f}, {0.114503f, 0.786281f, 0.099216f},
                            {-0.003882f, -0.048116f, 1.051998f}}};
  static const Matrix deut{{{0.367322f, 0.860646f, -0.227968f}, {0.280085f, 0.672501f, 0.047413f},
                            {-0.011820f, 0.042940f, 0.968881f}}};
  static const Matrix trit{{{1.255528f, -0.076749f, -0.178779f}, {-0.078411f, 0.930809f, 0.147602f},
                            {0.004733f, 0.691367f, 0.303900f}}};
  static const Matrix achro{{{0.2126f, 0.7152f, 0.0722f}, {0.2126f, 0.7152f, 0.0722f}, {0.2126f, 0.7152f, 0.0722f}}};
  switch (v) {
    case ColourVision::Protanopia: return &prot;
    case ColourVision::Deuteranopia: return &deut;
    case ColourVision::Tritanopia: return &trit;
    case ColourVision::Achromatopsia: return &achro;
    default: return nullptr;
  }
}

void colour_stage(Pixmap& pm, const map::ViewEffects& e, ColourVision vision) {
  const Matrix* mx = vision_matrix(vision);
  if (!mx && !e.grain && !e.vignette && e.brightness == 0 && e.contrast == 0 && e.saturation == 0 && e.sepia == 0)
    return;
  std::vector<float> to_linear, to_display;
  if (mx) {
    to_linear.resize(4096);
    to_display.resize(4096);
    for (int j = 0; j < 4096; ++j) {
      float v = float(j) / 4095;
      to_linear[j] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
      to_display[j] = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
    }
  }
  const uint32_t W = pm.width(), H = pm.height();
  const float contrast = float(e.contrast / 100 + 1), brightness = float(e.brightness / 100);
  const float saturation = float(e.saturation / 100 + 1);
  const float sepia = std::clamp(float(e.sepia / 100), 0.0f, 1.0f);
  auto px = pm.data();
  auto idx = [](float c) { return static_cast<size_t>(std::round(std::clamp(c, 0.0f, 1.0f) * 4095)); };
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      size_t i = size_t(y) * W + x;
      uint8_t* p = &px[i * 4];
      uint8_t A = p[3];
      if (A == 0) continue;
      float c[3];
      for (int k = 0; k < 3; ++k) {
        double s = A == 255 ? p[k] : std::clamp(p[k] / (A / 255.0) + 0.5, 0.0, 255.0);
        c[k] = float(std::trunc(s)) / 255;
      }
      for (float& v : c) v = std::clamp((v - 0.5f) * contrast + 0.5f + brightness, 0.0f, 1.0f);
      float Y = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
      for (float& v : c) v = std::clamp((v - Y) * saturation + Y, 0.0f, 1.0f);
      if (sepia > 0) {
        float s[3] = {std::min(0.393f * c[0] + 0.769f * c[1] + 0.189f * c[2], 1.0f),
                      std::min(0.349f * c[0] + 0.686f * c[1] + 0.168f * c[2], 1.0f),
                      std::min(0.272f * c[0] + 0.534f * c[1] + 0.131f * c[2], 1.0f)};
        for (int k = 0; k < 3; ++k) c[k] = std::clamp(s[k] * sepia + c[k] * (1 - sepia), 0.0f, 1.0f);
      }
      if (e.vignette) {
        float dx = 2 * (float(x) / float(W) - 0.5f), dy = 2 * (float(y) / float(H) - 0.5f);
        float f = 1 - 0.42f * std::min(0.5f * (dx * dx + dy * dy), 1.0f);
        for (float& v : c) v *= f;
      }
      if (e.grain) {
        float g = (float(hash32(i)) * 0x1p-32f - 0.5f) * 0.09f;
        for (float& v : c) v = std::clamp(v + g, 0.0f, 1.0f);
      }
      if (mx) {
        float lin[3] = {to_linear[idx(c[0])], to_linear[idx(c[1])], to_linear[idx(c[2])]};
        for (int k = 0; k < 3; ++k) {
          float r = (*mx)[k][0] * lin[0] + (*mx)[k][1] * lin[1] + (*mx)[k][2] * lin[2];
          c[k] = to_display[idx(r)];
        }
      }
      for (int k = 0; k < 3; ++k) p[k] = channel(std::clamp(c[k], 0.0f, 1.0f) * A, A);
    }
}

}  // namespace

bool flat_effects_active(const map::ViewEffects& e, ColourVision vision) {
  return vision != ColourVision::Normal || e.sun_time || e.weather != map::Weather::None || e.vignette || e.edges ||
         e.tilt_shift || e.grain || e.brightness != 0 || e.contrast != 0 || e.saturation != 0 || e.sepia != 0;
}

std::vector<float> daylight_darkness_grid(uint32_t cols, uint32_t rows, uint32_t step, const PixelLonLat& where,
                                          double time, double day_of_year) {
  constexpr double kDeg = 0.017453292519943295;
  std::vector<float> out(size_t(cols) * rows, 0.0f);
  double u = std::fmod(time / 3600, 24.0);
  if (u < 0) u += 24;
  double decl = -0.40910517666747087 * std::cos((day_of_year + 10) * 0.9863013698630136 * kDeg);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < cols; ++c) {
      auto ll = where ? where(double(c) * step, double(r) * step) : std::nullopt;
      if (!ll) continue;
      double phi = ll->second * kDeg;
      double hour = ((u - 12) * 15 + ll->first) * kDeg;
      double s = std::sin(phi) * std::sin(decl) + std::cos(phi) * std::cos(decl) * std::cos(hour);
      double e = std::asin(std::clamp(s, -1.0, 1.0)) / kDeg;
      double d = std::min(1.0, std::max(0.0, e / -6)) * 0.6;
      out[size_t(r) * cols + c] = std::isfinite(d) ? float(d) : 0.0f;
    }
  return out;
}

void post_process(Pixmap& pm, const map::ViewEffects& e, ColourVision vision, const PixelLonLat& where) {
  if (e.sun_time) illuminate(pm, *e.sun_time, where);
  if (e.tilt_shift) tilt_shift(pm);
  if (e.edges) edges(pm);
  weather(pm, e.weather);
  colour_stage(pm, e, vision);
}

}  // namespace tolvane::render
