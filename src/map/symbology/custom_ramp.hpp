// A user's own colour ramp: the stored record (CustomRampFile, stops as colour
// texts with optional positions) and the checked ramp (CustomRamp: a name of 1
// to 200 characters, 1 or 2 to 256 stops, positions complete, within 0..1 and
// never going down). Only CustomRamp::build makes a CustomRamp.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "map/symbology/rgba.hpp"

namespace tolvane::map {

enum class RampKind : uint8_t { Sequential = 0, Diverging = 1, Qualitative = 2 };

std::string_view ramp_kind_text(RampKind k);
std::optional<RampKind> ramp_kind_from_text(std::string_view text);

// One stored stop: a colour text, with a position or without one.
struct StopFile {
  std::optional<double> pos;
  std::string color;
  friend bool operator==(const StopFile&, const StopFile&) = default;
};

struct CustomRampFile {
  std::string name;
  RampKind kind = RampKind::Sequential;
  std::vector<StopFile> stops;

  static std::expected<CustomRampFile, std::string> from_value(const nlohmann::json& j);
  friend bool operator==(const CustomRampFile&, const CustomRampFile&) = default;
};

struct RampStop {
  double pos = 0;
  Rgba color;
  friend bool operator==(const RampStop&, const RampStop&) = default;
};

struct CustomRamp {
  std::string name;
  std::vector<RampStop> stops;
  RampKind kind = RampKind::Sequential;

  // Checks a ramp and completes its stop positions; errors begin with the name.
  static std::expected<CustomRamp, std::string> build(
      std::string_view name, RampKind kind,
      std::vector<std::pair<std::optional<double>, Rgba>> stops);

  // The record form: bare colour texts when the stops are evenly spaced.
  nlohmann::ordered_json write() const;

  friend bool operator==(const CustomRamp&, const CustomRamp&) = default;
};

}  // namespace tolvane::map
