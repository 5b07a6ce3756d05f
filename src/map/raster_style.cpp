#include "map/raster_style.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "data/value.hpp"

namespace tolvane::map {

namespace dr = data::raster;

namespace {

std::string normalised(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  std::string out;
  for (char c : text.substr(b, e - b)) {
    if (c == ' ' || c == '_' || c == '-') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// Ordering of 32-bit floats that is total (bit pattern, negatives flipped).
int32_t total_key(float f) {
  int32_t bits = std::bit_cast<int32_t>(f);
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

bool listed(const std::vector<double>& values, float f) {
  if (f == 0.0f) f = 0.0f;  // -0 counts as +0
  const int32_t key = total_key(f);
  size_t lo = 0, hi = values.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    float m = static_cast<float>(values[mid]);
    if (m == 0.0f) m = 0.0f;
    int32_t k = total_key(m);
    if (k == key) return true;
    if (k < key) lo = mid + 1;
    else hi = mid;
  }
  return false;
}

const dr::BandStats* stats_of(const dr::RasterData& r, uint64_t band) {
  return band < r.bands.size() ? &r.bands[band].stats : nullptr;
}

}  // namespace

// --- renderer ---

std::vector<uint64_t> RasterRenderer::bands() const {
  if (const auto* rgb = std::get_if<RgbRenderer>(&v)) return {rgb->red, rgb->green, rgb->blue};
  if (std::holds_alternative<ColormapRenderer>(v)) return {0};
  return std::visit(
      [](const auto& r) -> std::vector<uint64_t> {
        if constexpr (requires { r.band; }) return {r.band};
        else return {0};
      },
      v);
}

void RasterRenderer::set_ramp(const Ramp& ramp) {
  if (auto* s = std::get_if<StretchRenderer>(&v)) s->ramp = ramp;
  else if (auto* c = std::get_if<ClassifyRenderer>(&v)) c->ramp = ramp;
  else if (auto* u = std::get_if<UniqueValuesRenderer>(&v)) {
    u->ramp = ramp;
    const uint64_t n = u->values.size();
    for (uint64_t i = 0; i < n; ++i) u->values[i].colour = ramp.categorical_color(i, n);
  } else if (auto* h = std::get_if<ShadedReliefRenderer>(&v)) {
    h->ramp = ramp;
  }
}

RasterRenderer RasterRenderer::unique_values_for_band(const dr::RasterData& raster, uint64_t band, const Ramp& ramp) {
  UniqueValuesRenderer u;
  u.band = band;
  u.ramp = ramp;
  if (const auto* st = stats_of(raster, band); st && st->distinct) {
    std::vector<int64_t> d = *st->distinct;
    std::sort(d.begin(), d.end());
    if (d.size() > 256) d.resize(256);
    const uint64_t n = d.size();
    for (uint64_t i = 0; i < n; ++i) u.values.push_back({static_cast<double>(d[i]), ramp.categorical_color(i, n)});
  }
  return RasterRenderer{u};
}

// --- stretch ---

std::optional<Stretch> Stretch::parse(std::string_view text, std::optional<double> low, std::optional<double> high,
                                      std::optional<double> n, std::optional<double> min, std::optional<double> max,
                                      const dr::BandStats* stats) {
  const std::string key = normalised(text);
  Stretch s;
  if (key == "none") return s;
  if (key == "minmax" || key == "minimummaximum") {
    s.kind = Kind::MinMax;
    return s;
  }
  if (key == "custom" || key == "custommin/max") {
    if (!min && stats) min = stats->min;
    if (!max && stats) max = stats->max;
    if (!min || !max) return std::nullopt;
    s.kind = Kind::Custom;
    s.min = *min;
    s.max = *max;
    return s;
  }
  if (key == "percentclip") {
    return percent_clip(std::clamp(low.value_or(0.5), 0.0, 49.0), std::clamp(high.value_or(0.5), 0.0, 49.0));
  }
  if (key == "stddev" || key == "standarddeviation") {
    s.kind = Kind::StandardDeviation;
    s.n = std::clamp(n.value_or(2.0), 0.1, 10.0);
    return s;
  }
  if (key == "histogramequalize" || key == "histogramequalization") {
    s.kind = Kind::HistogramEqualize;
    return s;
  }
  return std::nullopt;
}

std::string_view Stretch::display_name() const {
  switch (kind) {
    case Kind::None: return "None";
    case Kind::MinMax: return "Minimum Maximum";
    case Kind::Custom: return "Custom Min/Max";
    case Kind::PercentClip: return "Percent Clip";
    case Kind::StandardDeviation: return "Standard Deviation";
    case Kind::HistogramEqualize: return "Histogram Equalize";
  }
  return "None";
}

StretchRange RasterStyle::stretch_range(const Stretch& s, size_t position, const dr::BandStats& st,
                                        std::string_view data_type) {
  StretchRange r;
  const double min = st.min, max = st.max;
  uint64_t total = 0;
  for (uint64_t c : st.histogram) total += c;
  switch (s.kind) {
    case Stretch::Kind::None:
      if (data_type == "UInt8") r.low = 0, r.high = 255;
      else r.low = min, r.high = max;
      break;
    case Stretch::Kind::MinMax:
    case Stretch::Kind::HistogramEqualize:
      r.low = min, r.high = max;
      break;
    case Stretch::Kind::Custom:
      if (s.bands && position < 3) r.low = (*s.bands)[position].first, r.high = (*s.bands)[position].second;
      else r.low = s.min, r.high = s.max;
      break;
    case Stretch::Kind::PercentClip: {
      if (total == 0) {
        r.low = r.high = min;
        break;
      }
      auto walk = [&](double pct) -> double {
        if (std::isnan(pct)) return min;
        const double target = static_cast<double>(total) * std::clamp(pct, 0.0, 100.0) / 100.0;
        uint64_t sum = 0;
        size_t k = 0;
        for (; k < st.histogram.size(); ++k) {
          sum += st.histogram[k];
          if (static_cast<double>(sum) >= target) break;
        }
        k = std::min(k, st.histogram.size() - 1);
        return min + (max - min) / 255.0 * static_cast<double>(k);
      };
      r.low = walk(s.low);
      r.high = std::isnan(s.high) ? min : walk(100.0 - s.high);
      break;
    }
    case Stretch::Kind::StandardDeviation:
      r.low = st.mean - s.n * st.std_dev;
      if (min > r.low) r.low = min;
      r.high = st.mean + s.n * st.std_dev;
      if (max < r.high) r.high = max;
      break;
  }
  if (s.kind == Stretch::Kind::HistogramEqualize) {
    uint64_t sum = 0;
    const double d = total == 0 ? 1.0 : static_cast<double>(total);
    for (uint64_t c : st.histogram) {
      sum += c;
      r.curve.push_back(static_cast<double>(sum) / d);
    }
  }
  if (!std::isfinite(r.low) || !std::isfinite(r.high)) r.low = 0, r.high = 1;
  return r;
}

// --- mask ---

bool RasterMask::hides(double v) const {
  if (!values.empty() && listed(values, static_cast<float>(v))) return true;
  if (!min && !max) return false;
  const bool outside = (min && v < *min) || (max && v > *max);
  if (std::isnan(v)) return false;
  return inside ? !outside : outside;
}

bool RasterMask::shows(double v) const {
  float f = static_cast<float>(v);
  if (f == 0.0f) f = 0.0f;
  if (std::isnan(f)) return true;
  if (!values.empty() && listed(values, f)) return false;
  if (!min && !max) return true;
  const double w = f;
  const bool outside = (min && w < *min) || (max && w > *max);
  return inside ? outside : !outside;
}

std::string RasterMask::describe() const {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += data::shortest_positional(values[i]);
  }
  std::string bounds;
  if (min && max) {
    bounds = std::string(inside ? "inside " : "outside ") + data::shortest_positional(*min) + " to " +
             data::shortest_positional(*max);
  } else if (min) {
    bounds = std::string(inside ? "\u2265 " : "< ") + data::shortest_positional(*min);
  } else if (max) {
    bounds = std::string(inside ? "\u2264 " : "> ") + data::shortest_positional(*max);
  }
  if (!out.empty() && !bounds.empty()) out += "; ";
  return out + bounds;
}

dr::BandStats RasterMask::band_stats(const dr::RasterData& raster, uint64_t band) const {
  if (band >= raster.bands.size()) return {};
  const auto& cells = raster.bands[band].cells;
  const size_t step = std::max<size_t>(1, (cells.size() + 4'194'303) / 4'194'304);
  std::vector<float> kept;
  kept.reserve(cells.size() / step + 1);
  const bool has_nd = raster.nodata.has_value();
  const float nd = static_cast<float>(raster.nodata.value_or(0));
  for (size_t i = 0; i < cells.size(); i += step) {
    float v = cells[i];
    if (!std::isfinite(v) || (has_nd && v == nd) || hides(v)) continue;
    kept.push_back(v);
  }
  return dr::BandStats::compute(kept, std::nullopt);
}

// --- default style ---

RasterStyle RasterStyle::default_for(const dr::RasterData& raster, const RasterStyleDefaults& defaults) {
  RasterStyle s;
  const size_t b = raster.bands.size();
  const auto kind = raster.colours.kind;
  if (kind == dr::ColourModel::Kind::Palette) {
    s.renderer.v = ColormapRenderer{};
    s.stretch = Stretch::none();
  } else if (kind == dr::ColourModel::Kind::Rgb && b >= 3) {
    s.renderer.v = RgbRenderer{};
    s.stretch = raster.data_type == "UInt8" ? Stretch::none() : Stretch::percent_clip(0.5, 0.5);
  } else if (b >= 3) {
    s.renderer.v = RgbRenderer{};
    s.stretch = Stretch::percent_clip(0.5, 0.5);
  } else if ((b == 1 || b == 2) && raster.data_type.find("Int") != std::string::npos &&
             raster.bands[0].stats.distinct && raster.bands[0].stats.distinct->size() <= 16) {
    s.renderer = RasterRenderer::unique_values_for_band(raster, 0, Ramp(BuiltInRamp::Harbour));
    s.stretch = Stretch::none();
  } else {
    s.renderer.v = StretchRenderer{0, defaults.ramp, defaults.invert};
    s.stretch = defaults.stretch;
  }
  s.resampling = defaults.resampling;
  return s;
}

void RasterStyle::fit_to_raster(const dr::RasterData& raster) {
  const uint64_t last = raster.bands.empty() ? 0 : raster.bands.size() - 1;
  if (std::holds_alternative<ColormapRenderer>(renderer.v)) {
    if (raster.colours.kind != dr::ColourModel::Kind::Palette)
      *this = default_for(raster, RasterStyleDefaults::built_in());
    return;
  }
  if (auto* rgb = std::get_if<RgbRenderer>(&renderer.v)) {
    rgb->red = std::min(rgb->red, last);
    rgb->green = std::min(rgb->green, last);
    rgb->blue = std::min(rgb->blue, last);
    return;
  }
  std::visit(
      [&](auto& r) {
        if constexpr (requires { r.band; }) r.band = std::min<uint64_t>(r.band, last);
      },
      renderer.v);
}

// --- names, samples and classes ---

namespace raster {

std::optional<Resampling> parse_resampling(std::string_view text) {
  const std::string key = normalised(text);
  if (std::string_view("nearestneighbor").starts_with(key) || key == "nearest") return Resampling::Nearest;
  if (std::string_view("bilinear").starts_with(key)) return Resampling::Bilinear;
  return std::nullopt;
}

std::string_view resampling_name(Resampling r) {
  return r == Resampling::Bilinear ? "Bilinear" : "Nearest Neighbor";
}

std::vector<double> sample_band_sorted(const dr::RasterData& raster, uint64_t band, size_t target,
                                       const RasterMask& mask) {
  std::vector<double> out;
  if (band >= raster.bands.size()) return out;
  const auto& cells = raster.bands[band].cells;
  const size_t step = std::max<size_t>(1, target == 0 ? cells.size() : cells.size() / target);
  const bool has_nd = raster.nodata.has_value();
  const float nd = static_cast<float>(raster.nodata.value_or(0));
  for (size_t i = 0; i < cells.size(); i += step) {
    float v = cells[i];
    if (!std::isfinite(v) || (has_nd && v == nd) || mask.hides(v)) continue;
    out.push_back(v);
  }
  std::sort(out.begin(), out.end());
  return out;
}

RasterRenderer classify_band(const dr::RasterData& raster, uint64_t band, uint32_t classes, ClassMethod method,
                             const Ramp& ramp, const RasterMask& mask) {
  ClassifyRenderer c;
  c.band = band;
  c.method = method;
  c.ramp = ramp;
  const uint32_t n = std::clamp<uint32_t>(classes, 1, 32);
  c.classes = n;
  auto values = sample_band_sorted(raster, band, 50'000, mask);
  c.breaks = symbology::class_breaks(values, n, method);
  return RasterRenderer{c};
}

dr::BandStats band_stats_from_values(std::vector<float> values) {
  return dr::BandStats::compute(values, std::nullopt);
}

}  // namespace raster
}  // namespace tolvane::map
