// The map's time slider (a series of instants, a current one and the window
// it opens) and a layer's binding to it. Instants are epoch milliseconds as
// 64-bit floats on the proleptic Gregorian calendar in UTC. A binding's masks
// and parsed dates are cached behind shared handles keyed by the feature
// table's identity, so copies of a layer share them safely.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.hpp"

namespace tolvane::map {

enum class TimeUnit : uint8_t { Hour = 0, Day = 1, Month = 2, Year = 3 };

std::string_view time_unit_name(TimeUnit u);
std::optional<TimeUnit> parse_time_unit(std::string_view s);

struct TimeSlider {
  double start = 0;
  double end = 0;
  double current = 0;
  TimeUnit unit = TimeUnit::Day;
  uint32_t interval = 1;
  std::vector<double> dates;
  uint32_t before = 0;
  uint32_t after = 1;
  bool cumulative = false;
  uint32_t speed_ms = 800;
  bool loop = true;
  std::string format;

  std::vector<double> instants() const;
  // Half-open [start, end); start == end admits only that instant.
  std::pair<double, double> window() const;
  bool step(int64_t by, bool wrap);
  void normalize();
  static TimeSlider for_span(double a, double b);

  friend bool operator==(const TimeSlider&, const TimeSlider&) = default;
};

enum class DateKind : uint8_t { EpochMs = 0, EpochSeconds = 1, Year = 2, Text = 3 };

using SharedMask = std::shared_ptr<const std::vector<bool>>;

struct TimeMaskCache {
  struct Entry {
    const void* table = nullptr;
    std::vector<data::Field> fields;
    double start = 0, end = 0;
    SharedMask mask;
  };
  std::mutex mutex;
  std::optional<Entry> entry;
};

struct ParsedDates {
  const void* table = nullptr;
  std::vector<data::Field> fields;
  std::string field;
  std::optional<std::vector<std::optional<double>>> dates;
};

struct TimeBinding {
  std::string field;  // the only part kept in the project file

  std::optional<std::pair<double, double>> window;
  std::shared_ptr<TimeMaskCache> mask_cache = std::make_shared<TimeMaskCache>();
  std::shared_ptr<const ParsedDates> parse_cache;

  void set_window(const data::Dataset& ds, std::optional<std::pair<double, double>> w);
  SharedMask feature_mask(const data::Dataset& ds) const;
  static std::vector<bool> compute_mask(const data::Dataset& ds, std::string_view field,
                                        double start, double end);
  static std::optional<std::pair<double, double>> field_span(const data::Dataset& ds,
                                                             std::string_view field);
};

// Fields that hold dates in at least 60% of their first 500 non-empty
// values, best first: (name, share).
std::vector<std::pair<std::string, double>> date_fields(const data::Dataset& ds);

}  // namespace tolvane::map
