#include "map/raster_colour.hpp"

#include <algorithm>
#include <cmath>

namespace tolvane::map {

namespace dr = data::raster;

namespace {

uint8_t byte_of(double t, const std::vector<double>& curve) {
  t = std::clamp(t, 0.0, 1.0);
  if (!curve.empty()) {
    const size_t n = curve.size();
    size_t i = std::min(static_cast<size_t>(std::round(t * static_cast<double>(n - 1))), n - 1);
    t = curve[i];
  }
  return static_cast<uint8_t>(std::clamp(std::round(t * 255.0), 0.0, 255.0));
}

double position(double v, const StretchRange& r) {
  const double span = r.high - r.low;
  return span > 0 ? (v - r.low) / span : 0.5;
}

Rgba unpack(uint32_t p) {
  return Rgba{static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16),
              static_cast<uint8_t>(p >> 24)};
}

}  // namespace

RasterColouring colour_table(const RasterStyle& style, const dr::RasterData& raster,
                             const std::vector<dr::BandStats>* stats) {
  RasterColouring c;
  c.style = &style;
  const auto bands = style.renderer.bands();
  for (size_t i = 0; i < bands.size(); ++i) {
    const dr::BandStats* st = nullptr;
    if (stats && i < stats->size()) st = &(*stats)[i];
    else if (bands[i] < raster.bands.size()) st = &raster.bands[bands[i]].stats;
    c.ranges.push_back(st ? RasterStyle::stretch_range(style.stretch, i, *st, raster.data_type) : StretchRange{});
  }
  auto sample_ramp = [&](const Ramp& ramp, bool invert) {
    std::array<Rgba, 256> colours;
    for (int j = 0; j < 256; ++j) colours[j] = ramp.color_at(invert ? 1.0 - j / 255.0 : j / 255.0);
    c.ramp_colours = colours;
  };
  if (const auto* s = std::get_if<StretchRenderer>(&style.renderer.v)) sample_ramp(s->ramp, s->invert);
  else if (const auto* h = std::get_if<ShadedReliefRenderer>(&style.renderer.v); h && h->ramp)
    sample_ramp(*h->ramp, false);
  for (const auto& r : c.ranges) {
    std::array<uint8_t, 256> t{};
    for (int j = 0; j < 256; ++j) {
      const float jf = static_cast<float>(j);
      t[j] = byte_of(position(jf, r), r.curve);
    }
    c.band_tables.push_back(t);
  }
  const double ct = std::clamp(style.contrast, -100.0, 100.0) / 100.0;
  const double factor = ct >= 0 ? 1 + 3 * ct : 1 + ct;
  const double offset = std::clamp(style.brightness, -100.0, 100.0) / 100.0 * 255.0;
  const double g = std::isfinite(style.gamma) ? std::clamp(style.gamma, 0.1, 10.0) : 1.0;
  for (int v = 0; v < 256; ++v) {
    double x = std::clamp((v - 127.5) * factor + 127.5 + offset, 0.0, 255.0) / 255.0;
    c.adjustment[v] = static_cast<uint8_t>(std::clamp(std::round(255.0 * std::pow(x, 1.0 / g)), 0.0, 255.0));
  }
  c.identity = style.brightness == 0 && style.contrast == 0 && std::fabs(style.gamma - 1) < 1e-9;
  if (raster.colours.kind == dr::ColourModel::Kind::Palette) {
    c.has_palette = true;
    for (uint32_t p : raster.colours.table) c.palette.push_back(unpack(p));
  }
  return c;
}

uint8_t RasterColouring::channel_byte(float v, size_t k) const {
  if (v >= 0 && v <= 255 && std::trunc(v) == v && k < band_tables.size())
    return band_tables[k][static_cast<size_t>(v)];
  if (k < ranges.size()) return byte_of(position(v, ranges[k]), ranges[k].curve);
  return 0;
}

std::optional<Rgba> RasterColouring::pixel_colour(std::span<const float> values, bool shade_given,
                                                  uint8_t shade) const {
  if (values.empty()) return std::nullopt;
  const float v = values[0];
  std::optional<Rgba> out;
  struct Visit {
    const RasterColouring& c;
    std::span<const float> values;
    float v;
    bool shade_given;
    uint8_t shade;
    std::optional<Rgba> operator()(const RgbRenderer&) const {
      bool any = false;
      uint8_t ch[3] = {0, 0, 0};
      for (size_t k = 0; k < 3; ++k) {
        if (k >= values.size() || std::isnan(values[k])) continue;
        any = true;
        ch[k] = c.channel_byte(values[k], k);
      }
      if (!any) return std::nullopt;
      return Rgba{ch[0], ch[1], ch[2], 255};
    }
    std::optional<Rgba> ramp_colour() const {
      if (!c.ramp_colours) return std::nullopt;
      return (*c.ramp_colours)[c.channel_byte(v, 0)];
    }
    std::optional<Rgba> operator()(const StretchRenderer&) const {
      if (std::isnan(v)) return std::nullopt;
      auto col = ramp_colour();
      if (!col || col->a == 0) return std::nullopt;
      return col;
    }
    std::optional<Rgba> operator()(const ClassifyRenderer& r) const {
      if (std::isnan(v)) return std::nullopt;
      size_t m = 0;
      const size_t n = r.breaks.size();
      while (m < n && !(v <= r.breaks[m])) ++m;
      if (m == n) m = n == 0 ? 0 : n - 1;
      Rgba col = r.ramp.categorical_color(m, n);
      if (col.a == 0) return std::nullopt;
      return col;
    }
    std::optional<Rgba> operator()(const UniqueValuesRenderer& r) const {
      if (std::isnan(v)) return std::nullopt;
      const double d = v;
      auto it = std::lower_bound(r.values.begin(), r.values.end(), d,
                                 [](const UniqueValue& e, double x) { return e.value < x; });
      if (it == r.values.end() || it->value != d) return std::nullopt;
      return it->colour;
    }
    std::optional<Rgba> operator()(const ColormapRenderer&) const {
      if (std::isnan(v)) return std::nullopt;
      const double i = std::trunc(static_cast<double>(v));
      if (i < 0 || i >= static_cast<double>(c.palette.size())) return std::nullopt;
      Rgba col = c.palette[static_cast<size_t>(i)];
      if (col.a == 0) return std::nullopt;
      return col;
    }
    std::optional<Rgba> operator()(const ShadedReliefRenderer& r) const {
      if (std::isnan(v)) return std::nullopt;
      Rgba base{255, 255, 255, 255};
      if (r.ramp) {
        auto col = ramp_colour();
        if (!col) return std::nullopt;
        base = *col;
      }
      const double f = shade_given ? 0.25 + 0.75 * shade / 255.0 : 0.7794117647058824;
      auto ch = [&](uint8_t x) { return static_cast<uint8_t>(std::clamp(std::round(x * f), 0.0, 255.0)); };
      return Rgba{ch(base.r), ch(base.g), ch(base.b), 255};
    }
  };
  out = std::visit(Visit{*this, values, v, shade_given, shade}, style->renderer.v);
  if (out && !identity) {
    out->r = adjustment[out->r];
    out->g = adjustment[out->g];
    out->b = adjustment[out->b];
  }
  return out;
}

std::optional<Rgba> RasterColouring::masked_pixel_colour(std::span<const float> values, bool shade_given,
                                                         uint8_t shade) const {
  if (style->mask.empty() || values.empty()) return pixel_colour(values, shade_given, shade);
  std::array<float, 3> v{};
  const size_t n = std::min<size_t>(values.size(), 3);
  bool hidden = false;
  for (size_t i = 0; i < n; ++i) {
    v[i] = values[i];
    if (style->mask.hides(v[i])) {
      v[i] = std::nanf("");
      hidden = true;
    }
  }
  if (!hidden) return pixel_colour(values, shade_given, shade);
  return pixel_colour(std::span<const float>(v.data(), n), shade_given, shade);
}

}  // namespace tolvane::map
