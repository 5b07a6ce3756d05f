// How a raster layer is shown: its colouring (one band through a ramp, three
// bands as red, green and blue, classes, unique values, the file's palette or
// shaded relief), the display stretch, resampling, brightness, contrast and
// gamma, and a mask of values that count as no data. Plain records: the
// project file writes them field for field; the functions here are the rules
// behind them (the default style of a new raster, display ranges, masked
// statistics, names typed by users).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "data/raster/raster_data.hpp"
#include "map/symbology/class_method.hpp"
#include "map/symbology/ramp.hpp"

namespace tolvane::map {

enum class Resampling : uint8_t { Nearest = 0, Bilinear = 1 };

// Band numbers count from 0.
struct StretchRenderer {
  uint64_t band = 0;
  Ramp ramp = Ramp::gray();
  bool invert = false;
  friend bool operator==(const StretchRenderer&, const StretchRenderer&) = default;
};
struct RgbRenderer {
  uint64_t red = 0, green = 1, blue = 2;
  friend bool operator==(const RgbRenderer&, const RgbRenderer&) = default;
};
struct ClassifyRenderer {
  uint64_t band = 0;
  ClassMethod method = ClassMethod::NaturalBreaks;
  Ramp ramp = Ramp::gray();
  std::vector<double> breaks;  // ascending; each the inclusive top of its class
  uint64_t classes = 5;
  friend bool operator==(const ClassifyRenderer&, const ClassifyRenderer&) = default;
};
struct UniqueValue {
  double value = 0;
  Rgba colour;
  friend bool operator==(const UniqueValue&, const UniqueValue&) = default;
};
struct UniqueValuesRenderer {
  uint64_t band = 0;
  Ramp ramp = Ramp(BuiltInRamp::Harbour);
  std::vector<UniqueValue> values;  // ascending by value
  friend bool operator==(const UniqueValuesRenderer&, const UniqueValuesRenderer&) = default;
};
struct ColormapRenderer {
  friend bool operator==(const ColormapRenderer&, const ColormapRenderer&) = default;
};
struct ShadedReliefRenderer {
  uint64_t band = 0;
  std::optional<Ramp> ramp;
  double azimuth = 315, altitude = 45, z_factor = 1;
  friend bool operator==(const ShadedReliefRenderer&, const ShadedReliefRenderer&) = default;
};

// The colouring; the order of the alternatives is the record's order.
struct RasterRenderer {
  std::variant<StretchRenderer, RgbRenderer, ClassifyRenderer, UniqueValuesRenderer, ColormapRenderer,
               ShadedReliefRenderer>
      v;

  // The band numbers the colouring reads, in order.
  std::vector<uint64_t> bands() const;
  void set_ramp(const Ramp& ramp);
  // The band's distinct values (at most the first 256) coloured by the ramp.
  static RasterRenderer unique_values_for_band(const data::raster::RasterData& raster, uint64_t band,
                                               const Ramp& ramp);
  friend bool operator==(const RasterRenderer&, const RasterRenderer&) = default;
};

struct Stretch {
  enum class Kind : uint8_t { None = 0, MinMax, Custom, PercentClip, StandardDeviation, HistogramEqualize };
  Kind kind = Kind::None;
  double min = 0, max = 0;  // Custom
  // Custom: one (low, high) pair each for red, green and blue, or none.
  std::optional<std::array<std::pair<double, double>, 3>> bands;
  double low = 0.5, high = 0.5;  // PercentClip, percent
  double n = 2;                  // StandardDeviation

  static Stretch none() { return {}; }
  static Stretch percent_clip(double low, double high) {
    Stretch s;
    s.kind = Kind::PercentClip;
    s.low = low;
    s.high = high;
    return s;
  }
  // Trimmed, ASCII case folded, spaces, underscores and hyphens dropped. A
  // custom range takes a missing end from the statistics, when given.
  static std::optional<Stretch> parse(std::string_view text, std::optional<double> low,
                                      std::optional<double> high, std::optional<double> n,
                                      std::optional<double> min, std::optional<double> max,
                                      const data::raster::BandStats* stats);
  std::string_view display_name() const;
  friend bool operator==(const Stretch&, const Stretch&) = default;
};

// Values that count as no data: listed values (kept ascending, compared as
// 32-bit floats) and a range, hiding what lies inside it (`inside`) or
// outside it.
struct RasterMask {
  std::vector<double> values;
  std::optional<double> min, max;
  bool inside = false;

  bool empty() const { return values.empty() && !min && !max; }
  // True when the value counts as no data under the mask.
  bool hides(double v) const;
  // The legend's reading: NaN is always shown.
  bool shows(double v) const;
  std::string describe() const;
  data::raster::BandStats band_stats(const data::raster::RasterData& raster, uint64_t band) const;
  friend bool operator==(const RasterMask&, const RasterMask&) = default;
};

// What a new single-band raster of continuous values is shown with.
struct RasterStyleDefaults {
  Stretch stretch = Stretch::percent_clip(0.5, 0.5);
  Ramp ramp = Ramp::gray();
  bool invert = false;
  Resampling resampling = Resampling::Nearest;

  static RasterStyleDefaults built_in() { return {}; }
  friend bool operator==(const RasterStyleDefaults&, const RasterStyleDefaults&) = default;
};
using DefaultRasterStyle = RasterStyleDefaults;

struct StretchRange {
  double low = 0, high = 1;
  std::vector<double> curve;  // histogram equalisation only: one entry per bin, 0..1
};

struct RasterStyle {
  RasterRenderer renderer;
  Stretch stretch;
  bool dra = false;  // stretch over the values in view
  Resampling resampling = Resampling::Nearest;
  double brightness = 0, contrast = 0, gamma = 1;
  double rotation = 0;  // degrees, clockwise
  RasterMask mask;
  double opacity = 1;

  static RasterStyle default_for(const data::raster::RasterData& raster, const RasterStyleDefaults& defaults);
  // Band numbers lowered into the raster's bands; a palette colouring of a
  // raster without a palette becomes the raster's default style.
  void fit_to_raster(const data::raster::RasterData& raster);
  static StretchRange stretch_range(const Stretch& stretch, size_t position, const data::raster::BandStats& stats,
                                    std::string_view data_type);
  friend bool operator==(const RasterStyle&, const RasterStyle&) = default;
};

namespace raster {
std::optional<Resampling> parse_resampling(std::string_view text);
std::string_view resampling_name(Resampling r);
// Every s-th valid, unmasked value of the band, sorted ascending.
std::vector<double> sample_band_sorted(const data::raster::RasterData& raster, uint64_t band, size_t target,
                                       const RasterMask& mask);
RasterRenderer classify_band(const data::raster::RasterData& raster, uint64_t band, uint32_t classes,
                             ClassMethod method, const Ramp& ramp, const RasterMask& mask);
// The statistics of a list of values; non-finite ones are skipped.
data::raster::BandStats band_stats_from_values(std::vector<float> values);
}  // namespace raster

}  // namespace tolvane::map
